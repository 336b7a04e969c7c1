#include "debug_tracker/extraction_log.h"

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>

#include "common/log_line.h"
#include "debug_tracker/extraction_journal.h"
#include "debug_tracker/log_document.h"
#include "platform/durable_file.h"
#include "platform/own_file.h"
#include "platform/paths.h"
#include "text/unicode.h"

namespace quelvora::debug_tracker {
namespace {

namespace fs = std::filesystem;

// A run's end folds the journal when the log is small, or when the journal is a quarter of the
// log or larger, or over its own bound (a fold rereads the whole journal once per pass).
constexpr std::uintmax_t kAlwaysFoldBelow = 1u << 20;
constexpr std::uintmax_t kFoldShare = 4;
constexpr std::uintmax_t kFoldJournalAt = 16u << 20;

struct LogState {
  std::timed_mutex mutex;         // timed, so a forced exit never waits on a writer for ever
  std::string log_path;           // the log the held entries belong to
  std::vector<std::string> held;  // journal lines not yet on disk (the disk was full)
  ~LogState();
};

std::string journal_path(const std::string& log_path) { return log_path + ".journal"; }

std::string resolve_folder() {
  fs::path base;
  if (Result<fs::path> data = platform::user_data_dir()) {
    base = *data;
  } else {
    std::error_code ec;
    base = fs::current_path(ec);
    if (ec) base.clear();
  }
  const fs::path folder = base / "Quelvora";
  if (!text::is_valid_utf8(folder.native())) return "./quelvora-data";
  return folder.native();
}

void ensure_folder(const std::string& folder) {
  std::error_code ec;
  (void)fs::status(folder, ec);
  if (!ec) return;
  if (platform::create_private_dirs(folder)) {
    LogLine() << "[DEBUG] Created data directory: " << folder << "\n";
  }
}

// `create`: the folder is made when missing.
std::string resolve_log_path(bool create) {
  const std::string folder = resolve_folder();
  if (create) ensure_folder(folder);
  return folder + "/file_metadata.json";
}

void announce_saved(const std::string& log_path, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    LogLine() << "[DEBUG] Logged extraction data to " << log_path << "\n";
  }
}

std::string journal_line(const std::string& file_path, const ExtractionData& extraction) {
  return make_log_entry(file_path, extraction)
             .dump(-1, ' ', false, LogJson::error_handler_t::replace) +
         "\n";
}

// Caller holds state.mutex. One pass over the journal before it is folded: what is no journal is
// moved aside, and lines too long to be entries are reported (the fold leaves them out).
journal::Scan check_journal(const std::string& journal) {
  journal::Scan scan = journal::for_each_line(journal, [](std::string_view) { return true; });
  if (!scan.refused.empty()) {
    move_aside(journal, "extraction log journal (" + scan.refused + ")");
  } else if (scan.overlong > 0) {
    LogLine() << "[DEBUG] Skipped " << scan.overlong
              << " extraction log journal line(s) longer than " << journal::kMaxLineBytes
              << " bytes in " << journal << "\n";
  }
  return scan;
}

// Caller holds state.mutex. Folds the journal and the held entries into the log; on success the
// journal is gone and the held entries are announced. The journal is read again for each of the
// fold's passes rather than held: a large run's entries would take many times their size.
bool fold(LogState& state, const std::string& log_path) {
  const std::string journal = journal_path(log_path);
  const bool ours = state.log_path == log_path;
  const EntryStream entries = [&](const std::function<bool(const LogJson&)>& each) {
    bool more = true;
    const auto give = [&](std::string_view line) {
      const LogJson entry = LogJson::parse(line, nullptr, /*allow_exceptions=*/false);
      if (entry.is_object()) more = each(entry);  // not a line cut short
      return more;
    };
    journal::for_each_line(journal, give);
    if (!ours) return;
    for (std::size_t i = 0; more && i < state.held.size(); ++i) give(state.held[i]);
  };
  const journal::Scan scan = check_journal(journal);
  if (!scan.exists && (!ours || state.held.empty())) return true;
  if (!fold_into_log(log_path, entries)) return false;
  if (!journal::remove(journal)) return false;
  if (ours) {
    announce_saved(log_path, state.held.size());
    state.held.clear();
  }
  return true;
}

// Caller holds state.mutex. Entries held for another log (the data folder changed) go there first,
// or are given up when they cannot.
void use_log(LogState& state, const std::string& log_path) {
  if (state.log_path == log_path) return;
  if (!state.held.empty() && !state.log_path.empty()) fold(state, state.log_path);
  state.held.clear();
  state.log_path = log_path;
}

// Caller holds state.mutex. Writes the held entries and then `lines`; gives where `lines` begin
// and end in the journal, or nothing when they are held too.
std::optional<journal::Appended> write_lines(LogState& state, const std::string& lines) {
  std::string held;
  for (const std::string& line : state.held) held += line + "\n";
  const std::string journal = journal_path(state.log_path);
  Result<journal::Appended> written = journal::append(journal, held + lines);
  if (!written && platform::is_not_regular(written.error())) {
    move_aside(journal, "extraction log journal (" + written.error().message + ")");
    written = journal::append(journal, held + lines);
  }
  if (!written) {
    for (std::size_t at = 0; at < lines.size();) {
      const std::size_t end = lines.find('\n', at);
      state.held.push_back(lines.substr(at, end - at));
      at = end + 1;
    }
    return std::nullopt;
  }
  announce_saved(state.log_path, state.held.size());
  state.held.clear();
  return journal::Appended{written->from + held.size(), written->to};
}

// Caller holds state.mutex. Whether the journal has grown enough to be worth a fold: a fold
// rewrites the whole log, so folding a small journal into a large log at every run's end would
// make each run cost as much as the library. Held entries are never left waiting.
bool fold_due(const LogState& state, const std::string& log_path) {
  if (state.log_path == log_path && !state.held.empty()) return true;
  struct stat journal = {}, log = {};
  if (::lstat(journal_path(log_path).c_str(), &journal) != 0) return false;
  if (::lstat(log_path.c_str(), &log) != 0 || !S_ISREG(journal.st_mode)) return true;
  const auto journal_size = static_cast<std::uintmax_t>(journal.st_size);
  const auto log_size = static_cast<std::uintmax_t>(log.st_size);
  return log_size < kAlwaysFoldBelow || journal_size >= kFoldJournalAt ||
         journal_size * kFoldShare >= log_size;
}

LogState::~LogState() {
  try {
    if (!held.empty() && !log_path.empty()) fold(*this, log_path);
  } catch (...) {
  }
}

LogState& log_state() {
  static LogState state;
  return state;
}

}  // namespace

void log_extraction(const std::string& file_path, const ExtractionData& extraction) {
  try {
    LogState& state = log_state();
    std::lock_guard lock(state.mutex);
    use_log(state, resolve_log_path(true));
    if (write_lines(state, journal_line(file_path, extraction))) announce_saved(state.log_path, 1);
  } catch (...) {
    // The log never stops an indexing run.
  }
}

ExtractionBatch::ExtractionBatch(const std::vector<ExtractionEntry>& entries)
    : lock_(log_state().mutex) {
  if (entries.empty()) return;  // no journal, no folder
  try {
    LogState& state = log_state();
    use_log(state, resolve_log_path(true));
    log_path_ = state.log_path;
    std::string lines;
    std::vector<std::size_t> ends;
    for (const ExtractionEntry& e : entries) {
      lines += journal_line(e.file_path, e.extraction);
      ends.push_back(lines.size());
    }
    held_from_ = state.held.size();
    if (auto written = write_lines(state, lines)) {
      saved_ = true;
      journal_from_ = written->from;
      for (std::size_t end : ends) line_ends_.push_back(written->from + end);
    }
  } catch (...) {
  }
}

ExtractionBatch::~ExtractionBatch() = default;

void ExtractionBatch::keep_first(std::size_t stored) {
  try {
    LogState& state = log_state();
    if (saved_) {
      if (stored >= line_ends_.size()) return;
      const std::size_t keep = stored == 0 ? journal_from_ : line_ends_[stored - 1];
      if (!journal::cut_back(journal_path(log_path_), keep)) {
        LogLine() << "[DEBUG] Could not take back extraction log entries of files not stored\n";
      }
      line_ends_.resize(stored);
      return;
    }
    if (state.log_path != log_path_ || held_from_ + stored >= state.held.size()) return;
    state.held.resize(held_from_ + stored);
  } catch (...) {
  }
}

void ExtractionBatch::announce(std::size_t k) const {
  if (saved_ && k < line_ends_.size()) announce_saved(log_path_, 1);
}

void flush_extraction_log() {
  try {
    LogState& state = log_state();
    std::lock_guard lock(state.mutex);
    use_log(state, resolve_log_path(false));
    fold(state, state.log_path);
  } catch (...) {
  }
}

void fold_extraction_log_when_due() {
  try {
    LogState& state = log_state();
    std::lock_guard lock(state.mutex);
    use_log(state, resolve_log_path(false));
    if (fold_due(state, state.log_path)) fold(state, state.log_path);
  } catch (...) {
  }
}

std::size_t remove_extraction_log_leftovers() {
  try {
    LogState& state = log_state();
    std::lock_guard lock(state.mutex);
    const fs::path log(resolve_log_path(false));
    const std::string name = log.filename().native();
    return platform::remove_leftovers(log.parent_path().native(), [&](std::string_view entry) {
      return platform::is_replacing_temp_name(entry, name);
    });
  } catch (...) {
    return 0;
  }
}

void close_extraction_log_for_exit(std::chrono::milliseconds wait) {
  LogState& state = log_state();
  // Never unlocked: the process ends holding it. A writer stuck longer than `wait` (on a full
  // standard error, say) is not waited for; what it journalled is folded at the next start.
  if (!state.mutex.try_lock_for(wait)) return;
  try {
    if (!state.log_path.empty()) fold(state, state.log_path);
  } catch (...) {
  }
}

}  // namespace quelvora::debug_tracker
