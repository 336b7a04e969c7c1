#include "file_ops/activity_log.h"

namespace quelvora::file_ops {

namespace {

constexpr const char* kActivityLogSql =
    "SELECT id, operation, file_id, old_path, new_path, old_name, new_name, extra_data, undone, "
    "created_at, batch_id, batch_title FROM activity_log ORDER BY id DESC LIMIT ?1";

constexpr const char* kOriginalById =
    "SELECT original_path FROM move_transactions WHERE file_id=?1 ORDER BY id DESC LIMIT 1";
constexpr const char* kOriginalByPath =
    "SELECT original_path FROM move_transactions WHERE new_path=?1 ORDER BY id DESC LIMIT 1";

Result<std::optional<int64_t>> read_optional_i64(const db::Statement& row, int col) {
  if (row.column_type(col) == db::ColumnType::kNull) return std::optional<int64_t>();
  auto v = row.read_i64(col);
  if (!v) return v.error();
  return std::optional<int64_t>(*v);
}

Result<ActivityLogEntry> entry_from_row(const db::Statement& row) {
  ActivityLogEntry e;
  auto id = row.read_i64(0);
  if (!id) return id.error();
  e.id = *id;
  auto op = row.read_text(1);
  if (!op) return op.error();
  e.operation = std::move(*op);
  auto file_id = read_optional_i64(row, 2);
  if (!file_id) return file_id.error();
  e.file_id = *file_id;
  std::optional<std::string>* texts[] = {&e.old_path, &e.new_path, &e.old_name, &e.new_name,
                                         &e.extra_data};
  for (int i = 0; i < 5; ++i) {
    auto t = row.read_optional_text(3 + i);
    if (!t) return t.error();
    *texts[i] = std::move(*t);
  }
  auto undone = row.read_i64(8);
  if (!undone) return undone.error();
  e.undone = *undone != 0;
  auto created = row.read_text(9);
  if (!created) return created.error();
  e.created_at = std::move(*created);
  auto batch_id = row.read_optional_text(10);
  if (!batch_id) return batch_id.error();
  e.batch_id = std::move(*batch_id);
  auto batch_title = row.read_optional_text(11);
  if (!batch_title) return batch_title.error();
  e.batch_title = std::move(*batch_title);
  return e;
}

// The first row's text of a one-parameter query; none when it has no row.
template <class T>
Result<std::optional<std::string>> first_text(db::Connection& conn, const char* sql, const T& arg) {
  auto stmt = db::prepare_bound(conn, sql, arg);
  if (!stmt) return stmt.error();
  auto step = stmt->step();
  if (!step) return step.error();
  if (*step == db::StepResult::kDone) return std::optional<std::string>();
  auto text = stmt->read_text(0);
  if (!text) return text.error();
  return std::optional<std::string>(std::move(*text));
}

}  // namespace

Result<std::vector<ActivityLogEntry>> get_activity_log(db::Connection& conn, int64_t limit) {
  auto stmt = db::prepare_bound(conn, kActivityLogSql, limit);
  if (!stmt) return stmt.error();
  std::vector<ActivityLogEntry> entries;
  while (true) {
    auto step = stmt->step();
    if (!step) return step.error();
    if (*step == db::StepResult::kDone) break;
    auto entry = entry_from_row(*stmt);
    if (!entry) return entry.error();
    entries.push_back(std::move(*entry));
  }
  return entries;
}

Result<std::optional<std::string>> find_original_location(db::Connection& conn, int64_t file_id,
                                                          const std::string& current_path) {
  if (file_id >= 1) {
    auto by_id = first_text(conn, kOriginalById, file_id);
    if (!by_id || *by_id) return by_id;
  }
  return first_text(conn, kOriginalByPath, current_path);
}

}  // namespace quelvora::file_ops
