/*
 * Runs file operations and their undo, and opens files for the page. Execute and undo take the
 * same steps: get the current path guard, lock the database, make the call with both, and answer
 * its text as a JSON string. The lock is held until the command returns, so the disk change and
 * its log entry are not interleaved with another command's database work.
 */
#include <mutex>

#include "app/command_bodies.h"
#include "file_ops/activity_log.h"
#include "file_ops/file_operations.h"
#include "file_ops/path_guard.h"
#include "json/writer.h"

namespace quelvora::app {

namespace {

std::string json_text(const std::string& value) {
  std::string out;
  json::append_string(out, value);
  return out;
}

}  // namespace

Answer cmd_execute_file_operation(AppState& state, const FileOperation& operation,
                                  const std::optional<std::string>& batch_id,
                                  const std::optional<std::string>& batch_title) {
  std::optional<file_ops::Batch> batch;
  // Without a batch id the operation runs unbatched, even when a title was given.
  if (batch_id) batch = file_ops::Batch{*batch_id, batch_title};
  const auto guard = file_ops::current_path_guard();
  auto conn = state.db->lock();
  auto answer = file_ops::execute_file_operation(*conn, operation, batch, guard);
  if (!answer) return answer.error();
  return json_text(*answer);
}

Answer cmd_undo_operation(AppState& state, int64_t log_id) {
  const auto guard = file_ops::current_path_guard();
  auto conn = state.db->lock();
  auto answer = file_ops::undo_operation(*conn, log_id, guard);
  if (!answer) return answer.error();
  return json_text(*answer);
}

Answer cmd_open_file(const platform::AppHandle& app, const std::string& path) {
  if (auto st = app.open_path(path); !st) return st.error();
  return std::string("null");
}

}  // namespace quelvora::app
