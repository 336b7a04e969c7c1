/*
 * Starts the debug tracker on folders in different states and checks what it installs and what it
 * leaves on disk. init_debug_tracker reads file_metadata.json from the given folder, and
 * loaded_debug_tracker returns the tracker now in place, which stays from one call to the next. A
 * missing or invalid store gives the default with success, whereas a store that cannot be read as
 * text is an error and keeps the earlier tracker. In none of these cases may an existing file be
 * rewritten.
 */
#include "debug_tracker/debug_store.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/test_kit.h"

namespace quelvora::debug_tracker {
namespace {

namespace fs = std::filesystem;

using test_support::read_file;

// Replaces the whole file. The stream is a temporary, so it is closed at the end of the statement
// and the bytes are there for the next read.
void write_bytes(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

class DebugStoreInit : public ::testing::Test {
 protected:
  test_support::TempDir tmp_{"qv-dbgstore"};
  // Takes its value from tmp_, so it has to be declared after it.
  const std::filesystem::path root_ = tmp_.path();
};

TEST_F(DebugStoreInit, FirstStartCreatesTheFolderButNoFile) {
  // Neither `app` nor `debug_data` exists yet, so the parent folder has to be made too.
  const fs::path folder = root_ / "app" / "debug_data";
  ASSERT_TRUE(init_debug_tracker(folder.string()));
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_FALSE(fs::exists(folder / "file_metadata.json"));
  auto tracker = loaded_debug_tracker();
  ASSERT_TRUE(tracker);
  EXPECT_EQ(tracker->file_path, folder.string() + "/file_metadata.json");
  EXPECT_EQ(tracker->database.version, "1.0");
  EXPECT_TRUE(tracker->database.files_processed.empty());
}

TEST_F(DebugStoreInit, InvalidStoresInstallTheDefaultAndStayUntouched) {
  const fs::path file = root_ / "file_metadata.json";
  // The last two are complete stores with one flaw each: a negative count, and a second value
  // after the document. The list form of `processing_stats` and `ai_performance` is not the flaw,
  // as a store written that way loads in FailuresLeaveTheSlotAsItWas.
  const std::string invalid[] = {
      "{}",
      "",
      "[1,2,3]",
      "\xEF\xBB\xBF{}",
      R"({"description":"d","created":"c","version":"2","files_processed":[],
          "processing_stats":[0,0,0,0,-1],"common_issues":[],"ai_performance":[{},[]]})",
      R"({"description":"d","created":"c","version":"2","files_processed":[],
          "processing_stats":[0,0,0,0,0],"common_issues":[],"ai_performance":[{},[]]} [])",
  };
  for (const std::string& bytes : invalid) {
    SCOPED_TRACE(bytes);
    write_bytes(file, bytes);
    ASSERT_TRUE(init_debug_tracker(root_.string()));
    auto tracker = loaded_debug_tracker();
    ASSERT_TRUE(tracker);
    EXPECT_EQ(tracker->database.version, "1.0");
    EXPECT_EQ(tracker->database.description,
              "Quelvora - File Processing Metadata & Debugging Data");
    EXPECT_EQ(read_file(file), bytes);
  }
}

TEST_F(DebugStoreInit, ValidStoreIsLoadedAndLeftAsItWas) {
  const fs::path file = root_ / "file_metadata.json";
  // The line feed at the end and the mix of list and object forms would hardly survive being
  // written out again, so equal bytes show that loading did not save.
  const std::string bytes =
      R"({"description":"kept","created":"2025-05-05T00:00:00+00:00","version":"9",)"
      R"("files_processed":[],"processing_stats":[5,4,1,0,0],"common_issues":[],)"
      R"("ai_performance":{"category_accuracy":{},"confidence_distribution":[0.5]}})"
      "\n";
  write_bytes(file, bytes);
  ASSERT_TRUE(init_debug_tracker(root_.string()));
  auto tracker = loaded_debug_tracker();
  ASSERT_TRUE(tracker);
  EXPECT_EQ(tracker->database.description, "kept");
  EXPECT_EQ(tracker->database.processing_stats.total_files, 5u);
  EXPECT_EQ(read_file(file), bytes);
}

TEST_F(DebugStoreInit, FailuresLeaveTheSlotAsItWas) {
  write_bytes(root_ / "file_metadata.json",
              R"({"description":"first","created":"c","version":"7","files_processed":[],)"
              R"("processing_stats":[0,0,0,0,0],"common_issues":[],"ai_performance":[{},[]]})");
  // Fills the slot with a recognisable tracker, which each failure below has to leave in place.
  ASSERT_TRUE(init_debug_tracker(root_.string()));

  const fs::path bad = root_ / "bad";
  fs::create_directory(bad);
  // The byte FF occurs nowhere in UTF-8. Unlike broken JSON, this is reported as an error and not
  // answered with the default.
  write_bytes(bad / "file_metadata.json", "{\"description\":\"\xFF\"}");
  Status st = init_debug_tracker(bad.string());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "stream did not contain valid UTF-8");

  // A folder that cannot be made: its parent is a file.
  write_bytes(root_ / "plain", "x");
  Status blocked = init_debug_tracker((root_ / "plain" / "debug_data").string());
  ASSERT_FALSE(blocked);
  EXPECT_NE(blocked.error().message.find("os error"), std::string::npos) << blocked.error().message;

  // A store file that exists but cannot be read is a failure, not a missing store.
  const fs::path folder = root_ / "folder";
  fs::create_directories(folder / "file_metadata.json");
  Status unreadable = init_debug_tracker(folder.string());
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().message, "Is a directory (os error 21)");
  // Root may read a file whatever its permissions, so the refusal can be tested only as another
  // user.
  if (geteuid() != 0) {
    const fs::path locked = root_ / "locked";
    fs::create_directory(locked);
    write_bytes(locked / "file_metadata.json", "{}");
    fs::permissions(locked / "file_metadata.json", fs::perms::none);
    Status denied = init_debug_tracker(locked.string());
    ASSERT_FALSE(denied);
    EXPECT_EQ(denied.error().message, "Permission denied (os error 13)");
  }

  auto tracker = loaded_debug_tracker();
  ASSERT_TRUE(tracker);
  // Had a failed start installed the default or an empty tracker, the description would no longer
  // be `first`.
  EXPECT_EQ(tracker->database.description, "first");
}

}  // namespace
}  // namespace quelvora::debug_tracker
