/*
 * Checks that opening a library with a date detector fills in missing document dates, and that a
 * row it cannot read makes the opening fail. Each test opens the library once without a detector
 * to get the schema, adds rows, closes it by leaving the block, and opens it again with one; the
 * second opening does the dating. The detector is a stub, so the results depend on the rows alone.
 */
#include "db/backfill.h"

#include <gtest/gtest.h>

#include "db/database.h"
#include "db_test_support.h"
#include "support/test_kit.h"

namespace quelvora::db {
namespace {

using namespace testing;

// Finds a date when the text or the name holds "2021-03-04"; names the source only for text.
DetectedDate stub_detector(const std::string&, const std::string& filename, const std::string&,
                           const std::string& text) {
  if (text.find("2021-03-04") != std::string::npos) return {"2021-03-04", "content"};
  if (filename.find("2021-03-04") != std::string::npos) return {"2021-03-04", std::nullopt};
  return {};
}

TEST(BackfillTest, DatesRowsWithoutADate) {
  TempDir dir;
  const std::string path = dir.file("ostrevane.db");
  {
    auto conn = init_db(path);
    ASSERT_TRUE(conn);
    insert_file(*conn, {.path = "/d/by-text.pdf", .text = "'issued 2021-03-04'"});
    insert_file(*conn, {.path = "/d/scan-2021-03-04.pdf"});
    insert_file(*conn, {.path = "/d/nothing.pdf", .text = "'no date'"});
    insert_file(*conn, {.path = "/d/dated.pdf", .text = "'issued 2021-03-04'"});
    insert_file(*conn, {.path = "/d/empty-date.pdf", .text = "'issued 2021-03-04'"});
    // These updates set up the states that matter: a date with an empty source, an empty-string
    // date with a stale source, and a source without a date.
    exec_or_fail(
        *conn,
        "UPDATE files SET document_date = '1999-01-01', date_source = '' WHERE "
        "path = '/d/dated.pdf';"
        "UPDATE files SET document_date = '', date_source = 'exif' WHERE "
        "path = '/d/empty-date.pdf';"
        "UPDATE files SET date_source = 'filename' WHERE path = '/d/scan-2021-03-04.pdf';");
  }
  std::vector<std::string> seen;
  auto detect = [&](const std::string& p, const std::string& f, const std::string& e,
                    const std::string& t) {
    // The path is recorded before the stub runs, so `seen` tells which rows were offered, whether
    // or not a date was found.
    seen.push_back(p);
    return stub_detector(p, f, e, t);
  };
  auto conn = init_db(path, detect);
  ASSERT_OK(conn);
  struct Case {
    const char* path;
    const char* expected;
  } cases[] = {
      {"/d/by-text.pdf", "2021-03-04|content"},
      {"/d/scan-2021-03-04.pdf", "2021-03-04|filename"},  // source kept from the row
      {"/d/nothing.pdf", "-|-"},
      {"/d/dated.pdf", "1999-01-01|"},
      {"/d/empty-date.pdf", "2021-03-04|content"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // COALESCE prints NULL as '-', which keeps it apart from an empty string: the dated row must
    // read '1999-01-01|', its empty source untouched.
    EXPECT_EQ(*conn->query_single_text(std::string("SELECT COALESCE(document_date, '-') || '|' || "
                                                   "COALESCE(date_source, '-') FROM files WHERE "
                                                   "path = '") +
                                       c.path + "'"),
              c.expected);
  }
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "/d/dated.pdf"), 0);
  // Five rows less the dated one; an empty-string date counts as missing.
  EXPECT_EQ(seen.size(), 4u);
  // Only the row without a findable date is visited again.
  seen.clear();
  ASSERT_TRUE(backfill_document_dates(*conn, detect));
  EXPECT_EQ(seen, std::vector<std::string>{"/d/nothing.pdf"});
  // An empty detector finds nothing.
  EXPECT_TRUE(backfill_document_dates(*conn, {}));
}

TEST(BackfillTest, UnreadableRowFailsStartUp) {
  TempDir dir;
  const std::string path = dir.file("ostrevane.db");
  {
    auto conn = init_db(path);
    ASSERT_TRUE(conn);
    insert_file(*conn, {.path = "/d/a.pdf"});
    // A blob literal stays a blob in a TEXT column, so reading the name as text fails.
    exec_or_fail(*conn, "UPDATE files SET filename = X'41'");
  }
  auto conn = init_db(path, stub_detector);
  ASSERT_FALSE(conn);
  EXPECT_EQ(conn.error().message, "Invalid column type Blob at index: 2, name: filename");
}

}  // namespace
}  // namespace quelvora::db
