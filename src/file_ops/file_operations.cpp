#include "file_ops/file_operations.h"

#include <errno.h>
#include <sys/stat.h>

#include <cstdio>
#include <vector>

#include "file_ops/internal.h"
#include "file_ops/row_updates.h"
#include "json/writer.h"
#include "platform/paths.h"
#include "text/path_text.h"
#include "text/unicode.h"

namespace quelvora::file_ops {

namespace {

constexpr const char* kInsertActivity =
    "INSERT INTO activity_log (operation, file_id, old_path, new_path, old_name, new_name, "
    "extra_data, batch_id, batch_title) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9)";
constexpr const char* kStoredPath = "SELECT path FROM files WHERE id=?1";
constexpr const char* kRowsBelow =
    "SELECT id, path FROM files WHERE path >= ?1 || '/' AND path < ?1 || '0'";

// A path text the disk calls would read differently (they stop at a NUL) is never used.
bool names_existing_entry(const std::string& path) {
  if (is_placeholder_path(path) || path.find('\0') != std::string::npos) return false;
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::optional<Error> access_denied(const std::string& path) {
  if (is_placeholder_path(path) || path.find('\0') != std::string::npos) return std::nullopt;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 || (errno != EACCES && errno != EPERM)) return std::nullopt;
  return system_error(platform::os_error_text(errno), errno);
}

void append_optional(std::string& out, const std::optional<std::string>& value) {
  if (value) {
    json::append_string(out, *value);
  } else {
    out += "null";
  }
}

// The trimmed stored path of row `id`; none without such a row or for a placeholder text.
Result<std::optional<std::string>> stored_path(db::Connection& conn, int64_t id) {
  if (id < 1) return std::optional<std::string>();
  auto stmt = db::prepare_bound(conn, kStoredPath, id);
  if (!stmt) return stmt.error();
  auto step = stmt->step();
  if (!step) return step.error();
  if (*step != db::StepResult::kRow) return std::optional<std::string>();
  auto stored = stmt->read_text(0);
  if (!stored) return stored.error();
  std::string trimmed(text::trim_white_space(*stored));
  if (is_placeholder_path(trimmed)) return std::optional<std::string>();
  return std::optional<std::string>(std::move(trimmed));
}

// "Skipped {op}: file path is unknown or does not exist."
std::string skipped_text(const std::string& operation) {
  return "Skipped " + operation + ": file path is unknown or does not exist.";
}

// The trimmed `file_path` when it names an existing entry; when it is a placeholder, the stored
// path of `file_id`'s row when that exists; none otherwise, or the database's error.
Result<std::optional<std::string>> resolve_operation_path(db::Connection& conn,
                                                          const FileOperation& op) {
  std::string given(text::trim_white_space(op.file_path));
  if (names_existing_entry(given)) return std::optional<std::string>(given);
  // A file behind a folder the app may not enter exists: the answer says why it cannot be had.
  if (auto denied = access_denied(given)) return *denied;
  // A path that names a file of its own never falls back to the id's row (mismatch_refusal).
  if (!is_placeholder_path(given)) return std::optional<std::string>();
  std::optional<std::string> stored;
  QV_ASSIGN_OR_RETURN(stored, stored_path(conn, op.file_id));
  if (stored && names_existing_entry(*stored)) return stored;
  return std::optional<std::string>();
}

// The refusal of an operation whose `file_id` and `file_path` name different files: the id's
// row holds another path than the given one (existing or not), and the two are not one file
// under two spellings. None when they agree, when the id has no row or the path is a
// placeholder.
Result<std::optional<std::string>> mismatch_refusal(db::Connection& conn, const FileOperation& op) {
  const std::string given(text::trim_white_space(op.file_path));
  if (is_placeholder_path(given)) return std::optional<std::string>();
  std::optional<std::string> stored;
  QV_ASSIGN_OR_RETURN(stored, stored_path(conn, op.file_id));
  if (!stored || text::lexical_form(*stored) == text::lexical_form(given)) {
    return std::optional<std::string>();
  }
  // One file under two spellings (a link on the way) is no mismatch.
  struct stat a = {};
  struct stat b = {};
  if (names_existing_entry(given) && names_existing_entry(*stored) &&
      ::stat(given.c_str(), &a) == 0 && ::stat(stored->c_str(), &b) == 0 && a.st_dev == b.st_dev &&
      a.st_ino == b.st_ino) {
    return std::optional<std::string>();
  }
  return std::optional<std::string>("Refused: file_id " + std::to_string(op.file_id) + " names " +
                                    *stored + ", not " + given);
}

// The "{op}_failed" row of `record`, with `error` in its JSON details.
Status log_failed_operation(db::Connection& conn, ActivityRecord record, const std::string& error) {
  record.extra_data = failure_details_json(record.operation, error, record.old_path,
                                           record.new_path, record.old_name, record.new_name);
  record.operation += "_failed";
  return log_activity(conn, record);
}

}  // namespace

Status log_activity(db::Connection& conn, const ActivityRecord& record) {
  const auto& batch = record.batch;
  return db::execute_statement(conn, kInsertActivity, record.operation, record.file_id,
                               record.old_path, record.new_path, record.old_name, record.new_name,
                               record.extra_data,
                               batch ? std::optional<std::string>(batch->id) : std::nullopt,
                               batch ? batch->title : std::nullopt);
}

std::string failure_details_json(const std::string& operation, const std::string& error,
                                 const std::optional<std::string>& old_path,
                                 const std::optional<std::string>& new_path,
                                 const std::optional<std::string>& old_name,
                                 const std::optional<std::string>& new_name) {
  std::string out = "{\"error\":";
  json::append_string(out, error);
  out += ",\"new_name\":";
  append_optional(out, new_name);
  out += ",\"new_path\":";
  append_optional(out, new_path);
  out += ",\"old_name\":";
  append_optional(out, old_name);
  out += ",\"old_path\":";
  append_optional(out, old_path);
  out += ",\"operation\":";
  json::append_string(out, operation);
  out += ",\"status\":\"failed\"}";
  return out;
}

Status move_folder_paths(db::Connection& conn, const std::string& old_folder,
                         const std::string& new_folder) {
  std::string from = old_folder;
  std::string to = new_folder;
  while (!from.empty() && from.back() == '/') from.pop_back();
  while (!to.empty() && to.back() == '/') to.pop_back();
  // The root would cover every row of the library.
  if (from.empty() || to.empty()) return {};
  std::vector<std::pair<int64_t, std::string>> rows;
  {
    auto stmt = db::prepare_bound(conn, kRowsBelow, from);
    if (!stmt) return stmt.error();
    auto st = db::for_each_row(*stmt, [&](const db::Statement& row) -> Result<bool> {
      auto id = row.read_i64(0);
      if (!id) return id.error();
      auto path = row.read_text(1);
      if (!path) return path.error();
      rows.emplace_back(*id, std::move(*path));
      return true;
    });
    if (!st) return st;
  }
  auto sp = db::Transaction::begin(conn);
  if (!sp) return sp.error();
  std::vector<int64_t> moving;
  for (const auto& r : rows) moving.push_back(r.first);
  if (auto st = retire_rows_at(conn, to, moving, true); !st) return st;
  const std::string now = now_db_time();
  for (const auto& [id, path] : rows) {
    auto changed = set_row_path(conn, id, to + path.substr(from.size()), std::nullopt, now);
    if (!changed) return changed.error();
  }
  return sp->commit();
}

Result<std::string> execute_file_operation(db::Connection& conn, const FileOperation& op,
                                           const std::optional<Batch>& batch,
                                           const PathGuard& guard) {
  std::optional<std::string> mismatch;
  QV_ASSIGN_OR_RETURN(mismatch, mismatch_refusal(conn, op));
  if (mismatch) {
    const std::string given(text::trim_white_space(op.file_path));
    auto id = checked_row_id(conn, 0, {given});
    (void)log_failed_operation(conn,
                               {.operation = op.operation,
                                .file_id = id ? *id : std::nullopt,
                                .old_path = given,
                                .new_path = op.new_path,
                                .old_name = final_component(given),
                                .new_name = op.new_name,
                                .batch = batch},
                               *mismatch);
    return make_error(*mismatch);
  }
  std::optional<std::string> resolved;
  QV_ASSIGN_OR_RETURN(resolved, resolve_operation_path(conn, op));
  if (!resolved) {
    std::fprintf(stderr,
                 "WARNING: skipping file operation '%s' because file_path is invalid or could "
                 "not be resolved. file_id=%lld, file_path=%s\n",
                 op.operation.c_str(), static_cast<long long>(op.file_id),
                 quoted_for_log(op.file_path).c_str());
    return make_error(skipped_text(op.operation));
  }
  const std::string& path = *resolved;
  const std::optional<std::string> old_name = final_component(path);
  Result<std::string> outcome = make_error("Unknown operation: " + op.operation);
  if (op.operation == "move") {
    if (!op.new_path) return make_error(kNewPathRequiredText);
    outcome = execute_move(conn, op.file_id, path, *op.new_path, batch, guard);
  } else if (op.operation == "rename") {
    if (!op.new_name) return make_error(kNewNameRequiredText);
    outcome = execute_rename(conn, op.file_id, path, *op.new_name, batch, guard);
  } else if (op.operation == "delete") {
    auto st = execute_delete(conn, op.file_id, path, batch, guard);
    outcome = st ? Result<std::string>(std::string("deleted")) : Result<std::string>(st.error());
  }
  if (!outcome) {
    // The row link must name the file's own row, or the foreign key would drop the whole row.
    auto id = checked_row_id(conn, op.file_id, {path});
    (void)log_failed_operation(conn,
                               {.operation = op.operation,
                                .file_id = id ? *id : std::nullopt,
                                .old_path = path,
                                .new_path = op.new_path,
                                .old_name = old_name,
                                .new_name = op.new_name,
                                .batch = batch},
                               outcome.error().message);
  }
  return outcome;
}

}  // namespace quelvora::file_ops
