/*
 * Runs the file list, preview, category and activity log commands over rows inserted by hand. The
 * file lists are held to a reference: record_writer_answer reads whole rows into records and
 * writes those, and lean_list_of derives the page's shorter list from that answer, so both can be
 * compared byte for byte. Paging is driven directly through db::AllFilesPages, which keeps its
 * place between calls. The category tests rely on names being compared trimmed and in lower case,
 * while the stored text stays as given.
 */
#include <algorithm>
#include <set>

#include "app_fixture.h"
#include "db/file_queries.h"
#include "db/records_json.h"
#include "platform/paths.h"
#include "search/system_paths.h"
#include "support/test_kit.h"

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

// Compares names exactly, including case and spaces. "<missing>" differs from "0", so a test can
// tell a category left out of the list from one without files.
std::string count_of(const json::Node& list, const std::string& name) {
  for (const auto& item : list.items()) {
    if (item.find("name")->text() == name) return item.find("file_count")->text();
  }
  return "<missing>";
}

TEST_F(LibraryCommands, FreshLibrary) {
  EXPECT_EQ(ok("cmd_get_files"), "[]");
  // An argument the command does not know is ignored.
  EXPECT_EQ(ok("cmd_get_all_files", R"({"extra":true})"), "[]");
  auto cats = parsed(ok("cmd_get_categories"));
  // With every count at zero the order falls back to the name.
  EXPECT_EQ(field(cats, "name"),
            (std::vector<std::string>{"bank_statement", "bill", "contract", "employee_record",
                                      "image", "invoice", "other", "payroll", "presentation",
                                      "proposal", "report", "tax_document"}));
  for (const auto& c : field(cats, "file_count")) EXPECT_EQ(c, "0");
}

TEST_F(LibraryCommands, FileListsDropSystemFilesNewestFirst) {
  auto app_dir = *platform::app_data_dir();
  auto data_dir = *platform::user_data_dir();
  // Inserted out of date order, so a list sorted by id would fail the comparison below.
  add_file("/home/u/docs/old.pdf", "", false, "2024-01-01 00:00:00");
  add_file("/home/u/docs/new.pdf", "", false, "2024-02-01 00:00:00");
  add_file("/home/u/docs/gone.pdf", "", true, "2024-01-15 00:00:00");
  // Windows' system names are ordinary names here and stay listed.
  add_file("/home/u/AppData/Local/report.pdf", "", false, "2023-02-01 00:00:00");
  add_file("/home/u/docs/$tmp.pdf", "", false, "2023-03-01 00:00:00");
  // Three places that count as system folders: the app's own conversations, the user's trash and
  // the trash of a mounted volume.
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
    // Item 1 is gone.pdf. Hidden files stay in the lists and carry the flag.
    EXPECT_TRUE(files.items()[1].find("is_hidden")->as_bool());
  }
  // Being left out of the lists does not make a file unreachable: its preview still answers by id.
  for (int64_t id : system_ids) {
    auto one = parsed(ok("cmd_get_file_preview", "{\"fileId\":" + std::to_string(id) + "}"));
    EXPECT_EQ(one.find("id")->as_uint(), static_cast<uint64_t>(id));
  }
}

// What the file lists answered when they read every row into records and wrote those.
Result<std::string> record_writer_answer(db::Connection& conn) {
  // All rows are read before the system files are dropped, so an unreadable row fails the call
  // even if its file would not be listed. The error is passed on unchanged for tests to compare.
  auto all = db::get_all_files(conn);
  if (!all) return all.error();
  return file_list_to_json(
      search::exclude_system_files(std::move(*all), platform::current_system_folders()));
}

// The page's own list made from those records: the same files, each with the fields it reads.
std::string lean_list_of(const std::string& full_answer) {
  auto records = read_file_record_list(full_answer);
  EXPECT_OK(records);
  std::string out;
  json::Writer w(out, json::Layout::kCompact);
  w.begin_array();
  // If the records could not be read, the check above has reported it and the loop runs over an
  // empty list. The conditional makes a temporary vector, which the range-for keeps alive for the
  // whole loop.
  for (const FileRecord& r : records ? *records : std::vector<FileRecord>{}) {
    // Turns an optional string into an optional view, keeping null apart from empty text. The
    // views point into r, so the entry must be written before the loop moves on.
    auto view = [](const std::optional<std::string>& t) {
      return t ? std::optional<std::string_view>(*t) : std::nullopt;
    };
    write_json(w, FileListEntry{r.id, r.path, r.filename, r.extension, r.size_bytes,
                                view(r.category), view(r.cluster), r.confidence, view(r.summary),
                                view(r.entities), view(r.document_date), r.is_hidden});
  }
  w.end_array();
  return out;
}

TEST_F(LibraryCommands, FileListsAreTheRecordWritersAnswerByteForByte) {
  // Bytes 0x01 to 0x1F, the control characters that JSON requires to be escaped. NUL is left out.
  std::string controls;
  for (char c = 1; c < 0x20; ++c) controls += c;
  // Escapes at every offset of an eight-byte word, inside and across the words.
  std::string shifted;
  // Round i adds i letters and three characters that need escapes, 348 bytes over the 24 rounds.
  for (int i = 0; i < 24; ++i) shifted += std::string(static_cast<std::size_t>(i), 'a') + "\"\\\n";
  // The last text has a single escape after a long clean run, followed by nine bytes: one full
  // eight-byte word and one byte over.
  const std::string texts[] = {
      "plain",
      "",
      "Ünïcødé ✓ 日本語 \xF0\x9F\x93\x84 e\xCC\x81",
      controls + "\x7F / \\ \"quoted\"",
      shifted,
      std::string(70000, 'x') + "\t" + std::string(9, 'y'),
  };
  const char* embeddings[] = {"[]", "[0.1,-2.5e-07,3.0,null]", "[1.0e+38,-0.0]"};
  // Pasted into the SQL as literals, not bound, so SQLite parses each spelling itself.
  const char* confidences[] = {"0.1", "1", "0.30000000000000004", "1e-300", "-0.0", "1.7e308", "0"};
  auto app_dir = *platform::app_data_dir();
  const std::string paths[] = {"/docs/a.pdf", (app_dir / "conversations" / "c.md").string(),
                               "/media/usb/.Trash-1000/files/t.pdf", "/docs/\"q\".txt"};
  // Numbers the rows: 6 texts by 7 confidences make 42. The different moduli of n below vary which
  // columns are null, so that nulls and values meet in many combinations. They also yield sizes of
  // -1, is_hidden values of 0 to 2, and dates shared by two or three rows, whose order must agree
  // too.
  int n = 0;
  for (const auto& text : texts) {
    for (const char* confidence : confidences) {
      const std::string path = paths[n % 4] + std::to_string(n);
      auto st = db::execute_statement(
          *conn(),
          std::string(
              "INSERT INTO files (path, filename, extension, size_bytes, file_hash, "
              "extracted_text, category, cluster, confidence, summary, entities, embedding, "
              "document_date, date_source, indexed_at, modified_at, is_hidden) VALUES "
              "(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ") +
              confidence + ", ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16)",
          path, text, n % 2 ? std::string("pdf") : text, int64_t{n % 3 ? n * 1000 : -1},
          n % 5 ? std::optional<std::string>(text) : std::nullopt, std::optional<std::string>(text),
          n % 4 ? std::optional<std::string>("invoice") : std::nullopt,
          n % 6 ? std::optional<std::string>(text) : std::nullopt,
          n % 7 ? std::optional<std::string>(text) : std::nullopt,
          n % 3 ? std::optional<std::string>(R"({"vendor":"Acmé","dates":[]})") : std::nullopt,
          n % 4 ? std::optional<std::string>(embeddings[n % 3]) : std::nullopt,
          n % 2 ? std::optional<std::string>("2024-03-01") : std::nullopt,
          n % 2 ? std::optional<std::string>("content") : std::nullopt,
          "2024-01-" + std::to_string(10 + n % 15) + " 00:00:00", text, int64_t{n % 3});
      ASSERT_OK(st);
      ++n;
    }
  }
  // The largest 64-bit size must come out digit for digit, which a detour through a double would
  // not give. The columns left out take their defaults.
  exec(
      "INSERT INTO files (path, filename, extension, size_bytes, indexed_at, modified_at) "
      "VALUES ('/docs/max', 'max', '', 9223372036854775807, '2024-02-01 00:00:00', '')");
  auto expected = record_writer_answer(*conn());
  ASSERT_OK(expected);
  // Guards against comparing lists that are almost empty. Paths 1 and 2 of the four are system
  // files, which drops 21 of the 42 rows; the other 21 and /docs/max make 22.
  ASSERT_GT(parsed(*expected).items().size(), 20u);
  for (const char* cmd : {"cmd_get_files", "cmd_get_all_files"}) {
    SCOPED_TRACE(cmd);
    const std::string answer = ok(cmd);
    EXPECT_EQ(answer.size(), expected->size());
    // Compared inside EXPECT_TRUE so that a failure does not print both answers, which hold texts
    // of 70,000 characters.
    EXPECT_TRUE(answer == *expected);
  }
  const std::string lean = ok("cmd_list_library_files");
  EXPECT_TRUE(lean == lean_list_of(*expected)) << lean.substr(0, 600);
}

// The list a page at a time, down to one row a page, over rows sharing their indexed_at: the bytes
// of the whole answer. Rows changed between pages: one removed is left out, one added is not in
// the answer, one moved to the front is not met again, and no row comes twice.
TEST_F(LibraryCommands, FileListPagesGiveTheWholeAnswerAndEachRowOnce) {
  // Ten rows share each of three indexed_at values, so a page boundary often falls between rows of
  // equal date. The text grows from 0 to 2,813 characters, which makes the rows very uneven in
  // size.
  for (int n = 0; n < 30; ++n) {
    ASSERT_OK(db::execute_statement(
        *conn(),
        "INSERT INTO files (path, filename, extension, size_bytes, extracted_text, document_date, "
        "indexed_at, modified_at, is_hidden) VALUES (?1, ?2, 'txt', ?3, ?4, ?5, ?6, '', ?7)",
        "/docs/f" + std::to_string(n) + ".txt", "f" + std::to_string(n), int64_t{n},
        std::string(static_cast<std::size_t>(n * 97), 't'),
        n % 3 ? std::optional<std::string>("2024-0" + std::to_string(1 + n % 4) + "-01")
              : std::nullopt,
        "2024-01-0" + std::to_string(1 + n % 3) + " 00:00:00", int64_t{n % 2}));
  }
  // The predicate says which paths to leave out, so answering false keeps every file.
  const auto keep_all = [](std::string_view) { return false; };
  auto whole = db::all_files_json(*conn(), keep_all);
  ASSERT_OK(whole);
  for (std::size_t page : {std::size_t{1}, std::size_t{700}, std::size_t{1} << 20}) {
    SCOPED_TRACE(page);
    db::AllFilesPages pages(keep_all, page);
    std::string out;
    int calls = 0;
    for (;;) {
      // Appends to out, so the pages joined together must equal the whole answer. False means that
      // this call completed the list.
      auto more = pages.next(*conn(), out);
      ASSERT_OK(more);
      ++calls;
      if (!*more) break;
    }
    EXPECT_TRUE(out == *whole);
    if (page == 1) {
      // The call that brings the last row also reports the end. A further, empty call would make
      // it 31.
      EXPECT_EQ(calls, 30);
    }
  }

  db::AllFilesPages pages(keep_all, 1);
  std::string out;
  ASSERT_OK(pages.next(*conn(), out));  // the newest row
  ASSERT_OK(pages.next(*conn(), out));
  // The array is still open after two pages, so it is closed on a copy to be parsed.
  const json::Node first_two = parsed(out + "]");
  // The second row has already been answered, while the one in last is the oldest and has not been
  // reached.
  const std::string passed = first_two.items()[1].find("id")->text();
  const std::string last = parsed(*whole).items().back().find("id")->text();
  // After these three changes the order starts with new.txt, then this row, then the row answered
  // first. Paging by row offset would continue at offset 2 and answer that first row again.
  exec("UPDATE files SET indexed_at = '2030-01-01 00:00:00' WHERE id = " + passed);
  exec("DELETE FROM files WHERE id = " + last);
  exec(
      "INSERT INTO files (path, filename, extension, size_bytes, indexed_at, modified_at) "
      "VALUES ('/docs/new.txt', 'new.txt', 'txt', 1, '2030-01-02 00:00:00', '')");
  for (;;) {
    auto more = pages.next(*conn(), out);
    ASSERT_OK(more);
    if (!*more) break;
  }
  const std::vector<std::string> ids = field(parsed(out), "id");
  // The 30 original rows less the deleted one. The moved row counts once, from the page that had
  // already brought it.
  EXPECT_EQ(ids.size(), 29u);
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());
  EXPECT_EQ(std::count(ids.begin(), ids.end(), last), 0);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), passed), 1);
  const std::vector<std::string> listed = field(parsed(out), "path");
  EXPECT_EQ(std::count(listed.begin(), listed.end(), "/docs/new.txt"), 0);
}

TEST_F(LibraryCommands, FileListsFailOnAnUnreadableRowAsTheRecordsDid) {
  const std::string system_path = (*platform::app_data_dir() / "conversations" / "bad.md").string();
  struct Case {
    const char* what;
    std::string set;  // how the bad row differs
    std::string path;
  };
  // Each case plants a value that the column's reader cannot accept. SQLite can hold a blob or
  // text in a column meant for numbers, and the cast stores bytes as text without checking them:
  // ff never occurs in UTF-8.
  const Case cases[] = {
      {"confidence NULL", "confidence=NULL", "/docs/bad.pdf"},
      {"category a blob", "category=x'00ff'", "/docs/bad.pdf"},
      {"text not UTF-8", "extracted_text=CAST(x'61ff62' AS TEXT)", "/docs/bad.pdf"},
      {"size a text", "size_bytes='big'", "/docs/bad.pdf"},
      {"modified_at a blob", "modified_at=x'00'", "/docs/bad.pdf"},
      {"is_hidden a real", "is_hidden=0.5", "/docs/bad.pdf"},
      {"a system file is read before it is left out", "confidence=NULL", system_path},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    exec("DELETE FROM files");
    add_file("/docs/good-1.pdf", "invoice", false, "2024-01-03 00:00:00");
    // Dated between the two good rows, so the failure comes after one row has been read and must
    // still replace the whole answer.
    int64_t bad = add_file(c.path, "", false, "2024-01-02 00:00:00");
    add_file("/docs/good-2.pdf", "", false, "2024-01-01 00:00:00");
    exec("UPDATE files SET " + c.set + " WHERE id=" + std::to_string(bad));
    auto expected = record_writer_answer(*conn());
    // Makes sure the planted value really breaks the reference, or the comparison would prove
    // nothing.
    ASSERT_FALSE(expected);
    EXPECT_EQ(fail("cmd_get_files"), expected.error().message);
    // The page's list reads fewer columns, but checks the stored type of the others.
    if (c.set.find("CAST(") == std::string::npos) {
      EXPECT_EQ(fail("cmd_list_library_files"), expected.error().message);
    } else {
      // The cast case damages only the bytes of extracted_text. Its stored type is still text and
      // the page's list does not read the content, so all three rows are listed.
      EXPECT_EQ(parsed(ok("cmd_list_library_files")).items().size(), 3u);
    }
  }
}

TEST_F(LibraryCommands, FilePreview) {
  int64_t hidden = add_file("/docs/hidden.pdf", "invoice", true);
  auto one = parsed(ok("cmd_get_file_preview", "{\"fileId\":" + std::to_string(hidden) + "}"));
  EXPECT_EQ(one.find("path")->text(), "/docs/hidden.pdf");
  // The preview carries the full record, 18 fields, and works for hidden files too.
  EXPECT_EQ(one.members().size(), 18u);
  EXPECT_EQ(fail("cmd_get_file_preview", R"({"fileId":999})"), "File not found");
}

TEST_F(LibraryCommands, CategoryCountsAndOrder) {
  ok("cmd_create_category", R"({"name":"Receipts","color":"#123456"})");
  ok("cmd_create_category", R"({"name":"Empty","color":"#000000"})");
  ok("cmd_create_category", R"({"name":"Conversation","color":"#000000"})");
  // Refused through the command as a look-alike of the one above; an older library can hold both.
  exec("INSERT INTO categories (name, is_builtin, color) VALUES (' conversation ', 0, '#000000')");
  for (int i = 0; i < 3; ++i) add_file("/d/r" + std::to_string(i) + ".pdf", "Receipts");
  // Counted under invoice, because both sides are trimmed and lowered before they are compared.
  add_file("/d/i1.pdf", " Invoice ");
  add_file("/d/i2.pdf", "invoice", true);  // hidden: counted nowhere
  // Neither this category nor the missing one below matches a row in categories, so these files
  // add to no count.
  add_file("/d/u.pdf", "unknown");
  add_file("/d/n.pdf");
  exec("UPDATE categories SET is_hidden = 1 WHERE name = 'bill'");

  auto cats = parsed(ok("cmd_get_categories"));
  auto names = field(cats, "name");
  // The twelve built-in categories plus Receipts and Empty. Both spellings of conversation are
  // left out, but the hidden bill stays.
  ASSERT_EQ(names.size(), 14u);
  // Most files first: Receipts has three and invoice one.
  EXPECT_EQ(names[0], "Receipts");
  EXPECT_EQ(names[1], "invoice");
  EXPECT_EQ(names.back(), "Empty");  // no files, not built in: after every built-in one
  EXPECT_EQ(count_of(cats, "Receipts"), "3");
  EXPECT_EQ(count_of(cats, "invoice"), "1");
  EXPECT_EQ(count_of(cats, "Conversation"), "<missing>");
  EXPECT_EQ(count_of(cats, " conversation "), "<missing>");
  for (const auto& c : cats.items()) {
    if (c.find("name")->text() == "bill") {
      EXPECT_TRUE(c.find("is_hidden")->as_bool());
    }
  }
  // The counts come from the category key's index, not from reading every row.
  auto plan = conn()->prepare(
      "EXPLAIN QUERY PLAN SELECT c.id, COUNT(f.id) FROM categories c LEFT JOIN files f "
      "ON LOWER(TRIM(f.category)) = LOWER(TRIM(c.name)) AND f.is_hidden = 0 GROUP BY c.id");
  ASSERT_TRUE(plan);
  // Column 3 of EXPLAIN QUERY PLAN holds the readable description of each step.
  std::string steps;
  while (*plan->step() == db::StepResult::kRow) steps += *plan->read_text(3) + "\n";
  // SQLite uses an index on an expression only when the query contains that same expression, so
  // changing how the key is trimmed or lowered on one side alone loses the index.
  EXPECT_NE(steps.find("USING INDEX idx_files_category_key"), std::string::npos) << steps;
}

TEST_F(LibraryCommands, CreateCategory) {
  // A name that the page would show like one that exists is refused with the shown name.
  ok("cmd_create_category", R"({"name":"Medical Bills","color":"#fff"})");
  // Case, underscores, repeated spaces and spaces at the ends do not make a name different:
  // "medical__bills_" is shown as Medical Bills. The error gives the shown form, so the stored
  // invoice appears as Invoice.
  const struct {
    const char* name;
    const char* error;
  } refused[] = {
      {"invoice", "A category named Invoice already exists"},
      {"Invoice", "A category named Invoice already exists"},
      {"medical_bills", "A category named Medical Bills already exists"},
      {"medical__bills_", "A category named Medical Bills already exists"},
      {" MEDICAL  BILLS", "A category named Medical Bills already exists"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(
        fail("cmd_create_category", std::string(R"({"name":")") + c.name + R"(","color":"#fff"})"),
        c.error);
  }
  // The plural is a different name and is accepted. The answer is the bare id of the new row,
  // which stoll can read directly.
  int64_t a = std::stoll(ok("cmd_create_category", R"({"name":"Invoices","color":"#fff"})"));
  int64_t b = std::stoll(ok("cmd_create_category", R"({"name":"b","color":""})"));
  EXPECT_GT(b, a);
  EXPECT_EQ(ok("cmd_delete_category", "{\"categoryId\":" + std::to_string(b) + "}"), "null");
  int64_t c = std::stoll(ok("cmd_create_category", R"({"name":"c","color":"x"})"));
  EXPECT_GT(c, b);  // AUTOINCREMENT: a deleted id is not given again
  add_file("/d/x.pdf", "invoice");
  auto cats = parsed(ok("cmd_get_categories"));
  EXPECT_EQ(count_of(cats, "invoice"), "1");
  EXPECT_EQ(count_of(cats, "Medical Bills"), "0");
}

TEST_F(LibraryCommands, ToggleAndDeleteCategory) {
  // Hiding a category that does not exist succeeds and changes nothing, whereas deleting one below
  // is an error.
  EXPECT_EQ(ok("cmd_toggle_category_hidden", R"({"categoryId":99999,"hidden":true})"), "null");
  EXPECT_EQ(ok("cmd_toggle_category_hidden", R"({"categoryId":1,"hidden":true})"), "null");
  EXPECT_EQ(*conn()->query_single_i64("SELECT is_hidden FROM categories WHERE id=1"), 1);
  EXPECT_EQ(ok("cmd_toggle_category_hidden", R"({"categoryId":1,"hidden":false})"), "null");
  EXPECT_EQ(*conn()->query_single_i64("SELECT is_hidden FROM categories WHERE id=1"), 0);

  EXPECT_EQ(fail("cmd_delete_category", R"({"categoryId":99999})"), "Query returned no rows");
  EXPECT_EQ(fail("cmd_delete_category", R"({"categoryId":1})"),
            "Cannot delete built-in categories");
  // The refusal must come before anything is deleted.
  EXPECT_EQ(*conn()->query_single_i64("SELECT COUNT(*) FROM categories WHERE id=1"), 1);

  int64_t id = std::stoll(ok("cmd_create_category", R"({"name":"mine","color":"x"})"));
  int64_t file = add_file("/d/m.pdf", "mine");
  EXPECT_EQ(ok("cmd_delete_category", "{\"categoryId\":" + std::to_string(id) + "}"), "null");
  auto one = parsed(ok("cmd_get_file_preview", "{\"fileId\":" + std::to_string(file) + "}"));
  // Files hold the category as text, not as an id, so deleting the category leaves the file's
  // value in place.
  EXPECT_EQ(one.find("category")->text(), "mine");
}

TEST_F(LibraryCommands, ReassignFileCategory) {
  int64_t id = add_file("/d/a.pdf", "invoice");
  // Asks again on each call, so every check sees the row as the last command left it.
  auto preview = [&] {
    return parsed(ok("cmd_get_file_preview", "{\"fileId\":" + std::to_string(id) + "}"));
  };
  // Left without its closing brace; each call below adds the remaining keys and closes the object.
  std::string args = "{\"fileId\":" + std::to_string(id);
  // The text is stored with its spaces. Without a newCluster the cluster takes the category, and
  // an explicit null below does the same.
  EXPECT_EQ(ok("cmd_reassign_file_category", args + R"(,"newCategory":" Tax "})"), "null");
  EXPECT_EQ(preview().find("category")->text(), " Tax ");
  EXPECT_EQ(preview().find("cluster")->text(), " Tax ");
  ok("cmd_reassign_file_category", args + R"(,"newCategory":"bill","newCluster":null})");
  EXPECT_EQ(preview().find("cluster")->text(), "bill");
  ok("cmd_reassign_file_category", args + R"(,"newCategory":"bill","newCluster":"Q1"})");
  EXPECT_EQ(preview().find("cluster")->text(), "Q1");
  // An unknown file id is not an error.
  EXPECT_EQ(ok("cmd_reassign_file_category", R"({"fileId":4242,"newCategory":"x"})"), "null");
  // The category is searchable: the full-text entry follows it.
  EXPECT_EQ(*conn()->query_single_i64(
                "SELECT COUNT(*) FROM files_fts WHERE files_fts MATCH 'category:bill'"),
            1);
  EXPECT_TRUE(*db::fts_equals_rebuild(*conn()));
}

TEST_F(LibraryCommands, ActivityLog) {
  for (int i = 0; i < 3; ++i) {
    exec("INSERT INTO activity_log (operation, old_path, batch_id) VALUES ('move', '/a" +
         std::to_string(i) + "', 'b1')");
  }
  // Zero gives no rows, while -1 gives all of them, as a negative LIMIT does in SQLite. The latest
  // entry comes first.
  EXPECT_EQ(ok("cmd_get_activity_log", R"({"limit":0})"), "[]");
  auto all = parsed(ok("cmd_get_activity_log", R"({"limit":-1})"));
  EXPECT_EQ(field(all, "old_path"), (std::vector<std::string>{"/a2", "/a1", "/a0"}));
  EXPECT_TRUE(all.items()[0].find("file_id")->is_null());
  EXPECT_EQ(parsed(ok("cmd_get_activity_log", R"({"limit":2})")).items().size(), 2u);
  // The damaged row is the oldest, so the call needs the unbounded limit to reach it. It must then
  // fail, not answer with the two readable entries.
  exec("UPDATE activity_log SET undone = 'x' WHERE id = 1");  // an unreadable row
  EXPECT_FALSE(call("cmd_get_activity_log", R"({"limit":-1})").ok);
}

}  // namespace
}  // namespace quelvora::app::testing
