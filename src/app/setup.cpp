#include "app/setup.h"

#include <cstdio>
#include <filesystem>

#include "common/log_line.h"
#include "db/database.h"
#include "db/library_state.h"
#include "debug_tracker/debug_store.h"
#include "debug_tracker/extraction_log.h"
#include "extract/reader.h"
#include "file_ops/file_operations.h"
#include "file_ops/path_guard.h"
#include "history/conversations_dir.h"
#include "indexer/document_date.h"
#include "indexer/ocr.h"
#include "indexer/prepare_pool.h"
#include "platform/instance_lock.h"
#include "platform/paths.h"
#include "platform/temp_dir.h"
#include "text/unicode.h"

namespace quelvora::app {

namespace {

void line(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
}

void startup_line(const char* step) {
  debug_line(std::string("[DEBUG startup-stack-overflow] ") + step);
}

void init_debug_folder(const platform::AppHandle& app) {
  auto base = app.app_data_dir();
  std::filesystem::path folder = (base ? *base : std::filesystem::path(".")) / "debug_data";
  startup_line("before debug tracker init");
  const std::string& native = folder.native();
  std::string folder_text = text::is_valid_utf8(native) ? native : "./debug_data";
  if (auto st = debug_tracker::init_debug_tracker(folder_text); !st) {
    line("[DEBUG] Failed to initialize debug tracker: " + st.error().message);
  } else {
    debug_line("[DEBUG] Debug tracker initialized at: " + platform::path_to_text(folder));
  }
}

// The library's folder and the lock file beside it are locked, so every process that opens that
// library meets the lock, also after the lock file was deleted.
Result<platform::InstanceLock> lock_library(const std::string& db_path) {
  std::filesystem::path folder = std::filesystem::path(db_path).parent_path();
  if (folder.empty()) folder = ".";
  auto lock = platform::InstanceLock::acquire(folder, kLockFileName);
  if (lock) return lock;
  if (lock.error().is_lock_held()) {
    return make_error("Quelvora is already running on this library (" +
                      platform::path_to_text(folder) + "); close it first.");
  }
  line("[DB] Failed to initialize database at " + db_path +
       ": the library cannot be locked: " + lock.error().message);
  return make_error(kInitDbFailedText);
}

}  // namespace

Result<std::shared_ptr<AppState>> setup(const platform::AppHandle& app, StateRegistry& registry,
                                        const SetupOptions& options) {
  startup_line("entering setup()");
  const std::string path = db::get_db_path(app);
  // Taken before anything is read or settled: a second process on the same library would settle
  // the first one's operations in flight and record them twice.
  auto lock = lock_library(path);
  if (!lock) return lock.error();
  registry.manage(std::make_shared<platform::InstanceLock>(std::move(*lock)));
  // Earlier runs that were killed could not clean up after themselves.
  platform::remove_stale_temp_dirs();
  // The outside programs are found once, now, and run by those paths from then on.
  indexer::resolve_outside_programs();
  // The text readers start beside the rest of the start-up, ready for the first indexing run.
  extract::start_workers_ahead({}, indexer::preparing_thread_limit());
  startup_line("before db::init_db");
  auto conn = db::init_db(path, indexer::document_date_detector());
  if (!conn) {
    line("[DB] Failed to initialize database at " + path + ": " + conn.error().message);
    return make_error(kInitDbFailedText);
  }
  startup_line("after db::init_db");
  // A file operation cut short by a kill or power loss is finished or forgotten by what the disk
  // holds, before anything reads the library.
  if (auto st = file_ops::reconcile_pending_operations(*conn); !st) {
    line("[FILE_OPS] Failed to settle interrupted file operations: " + st.error().message);
  }
  // What each watched folder's path reaches is known before any operation trusts it.
  if (auto st = file_ops::remember_watched_folders_at_start(*conn); !st) {
    line("[FILE_OPS] Failed to record the watched folders: " + st.error().message);
  }
  // Writes cut short by a kill leave their temporary copies behind; nothing else ever removes them.
  history::remove_interrupted_saves(app);
  db::remove_library_state_leftovers(path);
  debug_tracker::remove_extraction_log_leftovers();
  startup_line("before app state creation");
  auto state = make_app_state(std::move(*conn), options.ai_base_url);
  if (!state) return make_error("Failed to build the HTTP client: " + state.error().message);
  startup_line("before app.manage(state)");
  registry.manage(*state);
  startup_line("after app.manage(state)");
  init_debug_folder(app);
  // Entries journalled by a run that was killed or lost power go into the log now.
  debug_tracker::flush_extraction_log();
  startup_line("leaving setup()");
  return registry.get<AppState>();
}

}  // namespace quelvora::app
