/*
 * Checks how the activity log is listed and how a file's original location is looked up in the
 * recorded moves. The tests insert rows with plain SQL through the fixture's connection and then
 * call get_activity_log or find_original_location on that same connection. Both return a result
 * that keeps a database error apart from an answer with nothing in it.
 */
#include "file_ops/activity_log.h"

#include "file_ops_fixture.h"
#include "support/test_kit.h"

namespace quelvora::file_ops::testing {
namespace {

using ActivityLog = FileOpsFixture;

TEST_F(ActivityLog, ListingIsNewestFirstWithinTheLimit) {
  exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 250) "
      "INSERT INTO activity_log (operation, old_path) SELECT 'move', '/p' || i FROM n");
  // first and last are row ids. With rows 1 to 250, a limit of 100 gives 250 down to 151; -1 means
  // no limit, and a limit above the row count gives all 250.
  struct Case {
    int64_t limit;
    size_t size;
    int64_t first;
    int64_t last;
  };
  for (const Case& c : {Case{100, 100, 250, 151}, Case{-1, 250, 250, 1}, Case{1, 1, 250, 250},
                        Case{1000, 250, 250, 1}}) {
    SCOPED_TRACE(c.limit);
    auto log = get_activity_log(conn_, c.limit);
    ASSERT_OK(log);
    ASSERT_EQ(log->size(), c.size);
    EXPECT_EQ(log->front().id, c.first);
    EXPECT_EQ(log->back().id, c.last);
  }
  // Zero gives an empty list and no error. It is kept out of the cases above because front() and
  // back() are undefined on an empty list.
  auto none = get_activity_log(conn_, 0);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST_F(ActivityLog, EntriesCarryEveryColumn) {
  int64_t id = add_row("/w/a.txt");
  exec(
      "INSERT INTO activity_log (operation, file_id, old_path, new_path, old_name, new_name, "
      "extra_data, undone, created_at, batch_id, batch_title) VALUES ('rename', " +
      std::to_string(id) +
      ", '/w/a.txt', '/w/b.txt', 'a.txt', 'b.txt', NULL, 1, "
      "'2024-05-06 07:08:09', 'B1', 'Tidy')");
  auto log = get_activity_log(conn_, 10);
  ASSERT_OK(log);
  ASSERT_EQ(log->size(), 1u);
  ActivityLogEntry want{1,       "rename", id, "/w/a.txt", "/w/b.txt",
                        "a.txt", "b.txt",  {}, true,       "2024-05-06 07:08:09",
                        "B1",    "Tidy"};
  EXPECT_EQ(log->front(), want);
}

TEST_F(ActivityLog, AnUnreadableRowFailsTheListing) {
  exec("INSERT INTO activity_log (operation) VALUES ('move')");
  // Text in the undone column makes this row unreadable. The row before it is sound, yet the call
  // fails as a whole and does not return a shortened list.
  exec("INSERT INTO activity_log (operation, undone) VALUES ('move', 'x')");
  EXPECT_FALSE(get_activity_log(conn_, -1));
}

TEST_F(ActivityLog, OriginalLocationPrefersTheFileIdThenThePath) {
  int64_t a = add_row("/w/a.txt");
  int64_t b = add_row("/w/b.txt");
  exec(
      "INSERT INTO move_transactions (file_id, original_path, new_path) VALUES "
      "(" +
      std::to_string(a) +
      ", '/w/first', '/w/x/a.txt'),"
      "(" +
      std::to_string(a) +
      ", '/w/second', '/w/y/a.txt'),"
      "(NULL, '/w/by-path', '/w/z/b.txt'),"
      "(NULL, '/w/older-by-path', '/w/q/c.txt'),"
      "(NULL, '/w/newer-by-path', '/w/q/c.txt')");
  struct Case {
    int64_t file_id;
    std::string current;
    std::optional<std::string> want;
  };
  for (const Case& c : {
           Case{a, "/anything", "/w/second"},          // newest move of the id
           Case{b, "/w/z/b.txt", "/w/by-path"},        // id without a move: the path
           Case{0, "/w/q/c.txt", "/w/newer-by-path"},  // no id: only the path
           Case{-3, "/w/y/a.txt", "/w/second"},
           Case{0, "/W/Q/C.TXT", std::nullopt},  // exact comparison
           Case{b, "/nowhere", std::nullopt},
       }) {
    SCOPED_TRACE(std::to_string(c.file_id) + " " + c.current);
    // Finding no move is a success holding an empty optional, so ASSERT_OK comes before the
    // comparison. Ids 0 and -3 both count as no id; the latter still finds '/w/second' by path,
    // although that row carries a file id.
    auto found = find_original_location(conn_, c.file_id, c.current);
    ASSERT_OK(found);
    EXPECT_EQ(*found, c.want);
  }
}

TEST_F(ActivityLog, OriginalLocationReportsTheDatabaseError) {
  exec("DROP TABLE move_transactions");
  auto found = find_original_location(conn_, 1, "/w/a.txt");
  ASSERT_FALSE(found);
  // SQLite's own message has to come through unchanged.
  EXPECT_EQ(found.error().message, "no such table: move_transactions");
}

}  // namespace
}  // namespace quelvora::file_ops::testing
