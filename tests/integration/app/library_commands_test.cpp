#include "app_fixture.h"
#include "platform/paths.h"

namespace quelvora::app::testing {
namespace {

using LibraryCommands = AppFixture;

std::vector<std::string> field(const json::Node& list, const char* key) {
  std::vector<std::string> out;
  for (const auto& item : list.items()) {
    const json::Node* v = item.find(key);
    out.push_back(v == nullptr ? "<none>" : v->is_number() ? v->text() : v->text());
  }
  return out;
}

std::string count_of(const json::Node& list, const std::string& name) {
  for (const auto& item : list.items()) {
    if (item.find("name")->text() == name) return item.find("file_count")->text();
  }
  return "<missing>";
}

TEST_F(LibraryCommands, FreshLibrary) {
  EXPECT_EQ(ok("cmd_get_files"), "[]");
  EXPECT_EQ(ok("cmd_get_all_files", R"({"extra":true})"), "[]");
  auto cats = parsed(ok("cmd_get_categories"));
  EXPECT_EQ(field(cats, "name"),
            (std::vector<std::string>{"bank_statement", "bill", "contract", "employee_record",
                                      "image", "invoice", "other", "payroll", "presentation",
                                      "proposal", "report", "tax_document"}));
  for (const auto& c : field(cats, "file_count")) EXPECT_EQ(c, "0");
}

TEST_F(LibraryCommands, FileListsDropSystemFilesNewestFirst) {
  auto app_dir = *platform::app_data_dir();
  auto data_dir = *platform::user_data_dir();
  add_file("/home/u/docs/old.pdf", "", false, "2024-01-01 00:00:00");
  add_file("/home/u/docs/new.pdf", "", false, "2024-02-01 00:00:00");
  add_file("/home/u/docs/gone.pdf", "", true, "2024-01-15 00:00:00");
  // Windows' system names are ordinary names here and stay listed.
  add_file("/home/u/AppData/Local/report.pdf", "", false, "2023-02-01 00:00:00");
  add_file("/home/u/docs/$tmp.pdf", "", false, "2023-03-01 00:00:00");
  std::vector<int64_t> system_ids = {
      add_file((app_dir / "conversations" / "c1.md").string()),
      add_file((data_dir / "Trash" / "files" / "x.pdf").string()),
      add_file("/media/usb/.Trash-1000/files/y.pdf"),
  };
  add_file("/home/u/windows-notes/a.pdf", "", false, "2023-01-01 00:00:00");

  for (const char* cmd : {"cmd_get_files", "cmd_get_all_files"}) {
    SCOPED_TRACE(cmd);
    auto files = parsed(ok(cmd));
    EXPECT_EQ(field(files, "path"),
              (std::vector<std::string>{"/home/u/docs/new.pdf", "/home/u/docs/gone.pdf",
                                        "/home/u/docs/old.pdf", "/home/u/docs/$tmp.pdf",
                                        "/home/u/AppData/Local/report.pdf",
                                        "/home/u/windows-notes/a.pdf"}));
    EXPECT_TRUE(files.items()[1].find("is_hidden")->as_bool());
  }
  for (int64_t id : system_ids) {
    auto one = parsed(ok("cmd_get_file_preview", "{\"fileId\":" + std::to_string(id) + "}"));
    EXPECT_EQ(one.find("id")->as_uint(), static_cast<uint64_t>(id));
  }
}

TEST_F(LibraryCommands, FilePreview) {
  int64_t hidden = add_file("/docs/hidden.pdf", "invoice", true);
  auto one = parsed(ok("cmd_get_file_preview", "{\"fileId\":" + std::to_string(hidden) + "}"));
  EXPECT_EQ(one.find("path")->text(), "/docs/hidden.pdf");
  EXPECT_EQ(one.members().size(), 18u);
  EXPECT_EQ(fail("cmd_get_file_preview", R"({"fileId":999})"), "File not found");
}

TEST_F(LibraryCommands, CategoryCountsAndOrder) {
  ok("cmd_create_category", R"({"name":"Receipts","color":"#123456"})");
  ok("cmd_create_category", R"({"name":"Empty","color":"#000000"})");
  ok("cmd_create_category", R"({"name":"Conversation","color":"#000000"})");
  ok("cmd_create_category", R"({"name":" conversation ","color":"#000000"})");
  for (int i = 0; i < 3; ++i) add_file("/d/r" + std::to_string(i) + ".pdf", "Receipts");
  add_file("/d/i1.pdf", " Invoice ");
  add_file("/d/i2.pdf", "invoice", true);  // hidden: counted nowhere
  add_file("/d/u.pdf", "unknown");
  add_file("/d/n.pdf");
  exec("UPDATE categories SET is_hidden = 1 WHERE name = 'bill'");

  auto cats = parsed(ok("cmd_get_categories"));
  auto names = field(cats, "name");
  ASSERT_EQ(names.size(), 14u);
  EXPECT_EQ(names[0], "Receipts");
  EXPECT_EQ(names[1], "invoice");
  EXPECT_EQ(names.back(), "Empty");  // no files, not built in: after every built-in one
  EXPECT_EQ(count_of(cats, "Receipts"), "3");
  EXPECT_EQ(count_of(cats, "invoice"), "1");
  EXPECT_EQ(count_of(cats, "Conversation"), "<missing>");
  EXPECT_EQ(count_of(cats, " conversation "), "<missing>");
  for (const auto& c : cats.items()) {
    if (c.find("name")->text() == "bill") EXPECT_TRUE(c.find("is_hidden")->as_bool());
  }
}

TEST_F(LibraryCommands, CreateCategory) {
  EXPECT_EQ(fail("cmd_create_category", R"({"name":"invoice","color":"#fff"})"),
            "UNIQUE constraint failed: categories.name");
  int64_t a = std::stoll(ok("cmd_create_category", R"({"name":"Invoice","color":"#fff"})"));
  int64_t b = std::stoll(ok("cmd_create_category", R"({"name":"b","color":""})"));
  EXPECT_GT(b, a);
  EXPECT_EQ(ok("cmd_delete_category", "{\"categoryId\":" + std::to_string(b) + "}"), "null");
  int64_t c = std::stoll(ok("cmd_create_category", R"({"name":"c","color":"x"})"));
  EXPECT_GT(c, b);  // AUTOINCREMENT: a deleted id is not given again
  add_file("/d/x.pdf", "invoice");
  auto cats = parsed(ok("cmd_get_categories"));
  EXPECT_EQ(count_of(cats, "Invoice"), "1");
  EXPECT_EQ(count_of(cats, "invoice"), "1");
}

TEST_F(LibraryCommands, ToggleAndDeleteCategory) {
  EXPECT_EQ(ok("cmd_toggle_category_hidden", R"({"categoryId":99999,"hidden":true})"), "null");
  EXPECT_EQ(ok("cmd_toggle_category_hidden", R"({"categoryId":1,"hidden":true})"), "null");
  EXPECT_EQ(*conn().query_single_i64("SELECT is_hidden FROM categories WHERE id=1"), 1);
  EXPECT_EQ(ok("cmd_toggle_category_hidden", R"({"categoryId":1,"hidden":false})"), "null");
  EXPECT_EQ(*conn().query_single_i64("SELECT is_hidden FROM categories WHERE id=1"), 0);

  EXPECT_EQ(fail("cmd_delete_category", R"({"categoryId":99999})"), "Query returned no rows");
  EXPECT_EQ(fail("cmd_delete_category", R"({"categoryId":1})"), "Cannot delete built-in categories");
  EXPECT_EQ(*conn().query_single_i64("SELECT COUNT(*) FROM categories WHERE id=1"), 1);

  int64_t id = std::stoll(ok("cmd_create_category", R"({"name":"mine","color":"x"})"));
  int64_t file = add_file("/d/m.pdf", "mine");
  EXPECT_EQ(ok("cmd_delete_category", "{\"categoryId\":" + std::to_string(id) + "}"), "null");
  auto one = parsed(ok("cmd_get_file_preview", "{\"fileId\":" + std::to_string(file) + "}"));
  EXPECT_EQ(one.find("category")->text(), "mine");
}

TEST_F(LibraryCommands, ReassignFileCategory) {
  int64_t id = add_file("/d/a.pdf", "invoice");
  auto preview = [&] {
    return parsed(ok("cmd_get_file_preview", "{\"fileId\":" + std::to_string(id) + "}"));
  };
  std::string args = "{\"fileId\":" + std::to_string(id);
  EXPECT_EQ(ok("cmd_reassign_file_category", args + R"(,"newCategory":" Tax "})"), "null");
  EXPECT_EQ(preview().find("category")->text(), " Tax ");
  EXPECT_EQ(preview().find("cluster")->text(), " Tax ");
  ok("cmd_reassign_file_category", args + R"(,"newCategory":"bill","newCluster":null})");
  EXPECT_EQ(preview().find("cluster")->text(), "bill");
  ok("cmd_reassign_file_category", args + R"(,"newCategory":"bill","newCluster":"Q1"})");
  EXPECT_EQ(preview().find("cluster")->text(), "Q1");
  EXPECT_EQ(ok("cmd_reassign_file_category", R"({"fileId":4242,"newCategory":"x"})"), "null");
  // The category is searchable: the full-text entry follows it.
  EXPECT_EQ(*conn().query_single_i64(
                "SELECT COUNT(*) FROM files_fts WHERE files_fts MATCH 'category:bill'"),
            1);
  EXPECT_TRUE(*db::fts_equals_rebuild(conn()));
}

TEST_F(LibraryCommands, ActivityLog) {
  for (int i = 0; i < 3; ++i) {
    exec("INSERT INTO activity_log (operation, old_path, batch_id) VALUES ('move', '/a" +
         std::to_string(i) + "', 'b1')");
  }
  EXPECT_EQ(ok("cmd_get_activity_log", R"({"limit":0})"), "[]");
  auto all = parsed(ok("cmd_get_activity_log", R"({"limit":-1})"));
  EXPECT_EQ(field(all, "old_path"), (std::vector<std::string>{"/a2", "/a1", "/a0"}));
  EXPECT_TRUE(all.items()[0].find("file_id")->is_null());
  EXPECT_EQ(parsed(ok("cmd_get_activity_log", R"({"limit":2})")).items().size(), 2u);
  exec("UPDATE activity_log SET undone = 'x' WHERE id = 1");  // an unreadable row
  EXPECT_FALSE(call("cmd_get_activity_log", R"({"limit":-1})").ok);
}

}  // namespace
}  // namespace quelvora::app::testing
