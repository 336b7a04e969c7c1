/*
 * Changes stored file rows together with their full-text entries, empties the index, and reads the
 * visible category names. The two updates and the reset each open a transaction and commit as
 * their last step, so a failure returns with the work uncommitted. The updates write the row
 * before they call upsert_fts_entry, because the entry is copied from the row.
 */
#include "db/updates.h"

#include "db/fts.h"
#include "text/unicode.h"

namespace quelvora::db {

namespace {

constexpr const char* kStoreClassification =
    "UPDATE files SET category=?1, cluster=?2, confidence=?3, summary=?4, entities=?5, "
    "embedding=?6 WHERE id=?7";

constexpr const char* kStoreText = "UPDATE files SET extracted_text=?1 WHERE id=?2";

// activity_log before files: its rows reference file ids and foreign keys are enforced.
constexpr const char* kResetStatements[] = {
    "DELETE FROM files_fts", "DELETE FROM activity_log",    "DELETE FROM move_transactions",
    "DELETE FROM files",     "DELETE FROM watched_folders", "DELETE FROM extraction_stops",
};

constexpr const char* kVisibleCategoryNames = "SELECT name FROM categories WHERE is_hidden=0";

}  // namespace

// Opens no transaction of its own, so the updates below can call it inside theirs. The single id
// goes into an array because fts_sync_rows takes a list.
Status upsert_fts_entry(Connection& conn, int64_t id) {
  const int64_t ids[] = {id};
  return fts_sync_rows(conn, ids);
}

Status update_file_classification(Connection& conn, int64_t id, const std::string& category,
                                  const std::string& cluster, double confidence,
                                  const std::string& summary, const std::string& entities,
                                  const std::string& embedding) {
  // Stored in lower case from the start, the cluster gives the start-up UPDATE on cluster <>
  // LOWER(cluster) nothing to change.
  const std::string lower_cluster = text::to_lower(cluster);
  auto tx = Transaction::begin(conn);
  if (!tx) return tx.error();
  if (auto st = execute_statement(conn, kStoreClassification, category, lower_cluster, confidence,
                                  summary, entities, embedding, id);
      !st) {
    return st;
  }
  if (auto st = upsert_fts_entry(conn, id); !st) return st;
  return tx->commit();
}

Status update_extracted_text(Connection& conn, int64_t id, const std::string& text) {
  auto tx = Transaction::begin(conn);
  if (!tx) return tx.error();
  if (auto st = execute_statement(conn, kStoreText, text, id); !st) return st;
  if (auto st = upsert_fts_entry(conn, id); !st) return st;
  return tx->commit();
}

// The schema empties two more tables: deleting the log removes operation_objects rows by ON DELETE
// CASCADE, and deleting the watched folders fires the trigger that clears watched_folder_objects.
// The settings stay. So do the AUTOINCREMENT counters, which means that files added later do not
// reuse old ids.
Status clear_index(Connection& conn) {
  auto tx = Transaction::begin(conn);
  if (!tx) return tx.error();
  for (const char* sql : kResetStatements) {
    if (auto st = execute_statement(conn, sql); !st) return st;
  }
  return tx->commit();
}

Result<std::vector<std::string>> get_visible_category_names(Connection& conn) {
  auto stmt = prepare_bound(conn, kVisibleCategoryNames);
  if (!stmt) return stmt.error();
  std::vector<std::string> names;
  auto st = for_each_row(*stmt, [&](const Statement& row) -> Result<bool> {
    if (auto name = row.read_text(0)) names.push_back(std::move(*name));
    return true;
  });
  // A failing step is an error, never a shorter list that looks complete.
  if (!st) return st.error();
  return names;
}

}  // namespace quelvora::db
