#include "debug_tracker/extraction_log.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "common/log_line.h"
#include "platform/paths.h"
#include "text/time_format.h"
#include "text/unicode.h"

namespace quelvora::debug_tracker {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;  // std::map objects: keys always in byte order
using Clock = std::chrono::steady_clock;

constexpr auto kWriteInterval = std::chrono::seconds(1);
constexpr std::size_t kMaxNesting = 127;  // deeper documents are treated as malformed

// What the file looked like when we last read or wrote it; any difference means someone else
// changed it.
struct FileStamp {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  std::int64_t mtime_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

std::optional<FileStamp> stamp_of(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileStamp{st.st_dev, st.st_ino, st.st_size,
                   static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

struct PendingEntry {
  Json entry;
  bool successful = false;
};

struct LogState {
  std::mutex mutex;
  std::string file_path;  // the file `doc` belongs to; empty before the first call
  Json doc;
  std::optional<FileStamp> stamp;  // nothing: the file did not exist
  std::vector<PendingEntry> pending;  // applied to `doc` but not yet on disk
  std::optional<Clock::time_point> last_write;

  ~LogState();
};

std::string now_rfc3339() { return text::format_rfc3339(std::chrono::system_clock::now()); }

Json new_document(const char* description) {
  Json doc = Json::object();
  doc["created"] = now_rfc3339();
  doc["description"] = description;
  doc["files_processed"] = Json::array();
  doc["processing_stats"] = {{"failed_extractions", std::uint64_t{0}},
                             {"successful_extractions", std::uint64_t{0}},
                             {"total_files", std::uint64_t{0}}};
  return doc;
}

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

// Bracket nesting outside strings; nlohmann itself sets no depth limit.
std::size_t max_nesting(std::string_view s) {
  std::size_t depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (char c : s) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

Result<std::string> read_log_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return make_error(platform::os_error_text(errno), errno);
  struct stat st {};
  std::string data;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  char buf[64 * 1024];
  while (ok) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    data.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!ok) return make_error("cannot read the extraction log");
  return data;
}

std::optional<Json> parse_log(const std::string& text) {
  if (!text::is_valid_utf8(text)) return std::nullopt;
  // nlohmann skips a byte-order mark; a log that starts with one is not JSON.
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) return std::nullopt;
  if (max_nesting(text) > kMaxNesting) return std::nullopt;
  Json doc = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return std::nullopt;
  return doc;
}

void move_aside(const std::string& path) {
  const std::string base =
      path + ".corrupt-" + text::format_compact_stamp(std::chrono::system_clock::now());
  std::string target = base;
  for (int n = 2; n < 100; ++n) {
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
      LogLine() << "[DEBUG] Unreadable extraction log moved aside to " << target << "\n";
      return;
    }
    if (errno != EEXIST) break;
    target = base + "-" + std::to_string(n);
  }
  LogLine() << "[DEBUG] Could not move the unreadable extraction log aside: "
            << platform::os_error_text(errno) << "\n";
}

// The document as the file holds it now.
Json load_document(const std::string& path, bool exists) {
  if (!exists) return new_document("Ostrevane - Processing Metadata");
  Result<std::string> text = read_log_file(path);
  if (text) {
    if (std::optional<Json> doc = parse_log(*text)) return std::move(*doc);
  }
  move_aside(path);
  return new_document("Quelvora - Processing Metadata");
}

void increment(Json& stats, const char* key) {
  auto it = stats.find(key);
  if (it == stats.end() || !it->is_number_unsigned()) return;
  const auto value = it->get<std::uint64_t>();
  if (value < std::numeric_limits<std::uint64_t>::max()) *it = value + 1;
}

void apply_entry(Json& doc, const PendingEntry& p) {
  if (!doc.is_object()) return;
  auto files = doc.find("files_processed");
  if (files != doc.end() && files->is_array()) files->push_back(p.entry);
  auto stats = doc.find("processing_stats");
  if (stats == doc.end() || !stats->is_object()) return;
  increment(*stats, "total_files");
  increment(*stats, p.successful ? "successful_extractions" : "failed_extractions");
}

Json make_entry(const std::string& file_path, const ExtractionData& e) {
  Json extraction = {
      {"extraction_time_ms", e.extraction_time_ms},
      {"garbage_detected", e.garbage_detected},
      {"garbage_ratio", std::isfinite(e.garbage_ratio) ? Json(e.garbage_ratio) : Json(nullptr)},
      {"method_used", e.method_used},
      {"ocr_success", e.ocr_success},
      {"ocr_used", e.ocr_used},
      {"text_length", static_cast<std::uint64_t>(e.text_length)},
      {"text_preview", e.text_preview},
  };
  return {{"extraction", std::move(extraction)},
          {"file_path", file_path},
          {"timestamp", now_rfc3339()}};
}

bool write_all(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void sync_folder(const std::string& file_path) {
  const std::string folder = fs::path(file_path).parent_path().native();
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Writes a temporary file beside the log and renames it over the log, so a crash leaves either
// the old or the new document, never a torn one.
bool replace_file(const std::string& path, const std::string& data) {
  std::string tmp = path + ".tmp-XXXXXX";
  const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = write_all(fd, data) && ::fsync(fd) == 0;
  if (::close(fd) != 0 || !ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  sync_folder(path);
  return true;
}

// Caller holds state.mutex.
bool write_state(LogState& state) {
  std::string data;
  try {
    data = state.doc.dump(2, ' ', false, Json::error_handler_t::replace);
  } catch (...) {
    return false;
  }
  state.last_write = Clock::now();
  if (!replace_file(state.file_path, data)) return false;
  state.stamp = stamp_of(state.file_path);
  state.pending.clear();
  return true;
}

LogState::~LogState() {
  try {
    if (!pending.empty()) write_state(*this);
  } catch (...) {
  }
}

LogState& log_state() {
  static LogState state;
  return state;
}

// Caller holds state.mutex. Makes `state.doc` the document of `file_path` as it stands on disk,
// plus the entries not yet written.
void refresh(LogState& state, const std::string& file_path) {
  if (state.file_path != file_path) {
    if (!state.pending.empty()) write_state(state);
    state.file_path = file_path;
    state.doc = Json();
    state.pending.clear();
    state.last_write.reset();
    state.stamp = stamp_of(file_path);
    state.doc = load_document(file_path, state.stamp.has_value());
    state.stamp = stamp_of(file_path);
    return;
  }
  const std::optional<FileStamp> now = stamp_of(file_path);
  if (now == state.stamp) return;
  state.doc = load_document(file_path, now.has_value());
  state.stamp = stamp_of(file_path);
  for (const PendingEntry& p : state.pending) apply_entry(state.doc, p);
}

}  // namespace

void log_extraction(const std::string& file_path, const ExtractionData& extraction) {
  try {
    const std::string folder = resolve_folder();
    const std::string log_path = folder + "/file_metadata.json";
    LogState& state = log_state();
    std::lock_guard<std::mutex> lock(state.mutex);
    ensure_folder(folder);
    refresh(state, log_path);
    PendingEntry entry{make_entry(file_path, extraction), extraction.text_length > 0};
    apply_entry(state.doc, entry);
    state.pending.push_back(std::move(entry));
    bool ok = true;
    if (!state.last_write || Clock::now() - *state.last_write >= kWriteInterval) {
      ok = write_state(state);
    }
    if (ok) LogLine() << "[DEBUG] Logged extraction data to " << log_path << "\n";
  } catch (...) {
    // The log never stops an indexing run.
  }
}

void flush_extraction_log() {
  try {
    LogState& state = log_state();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.pending.empty() || state.file_path.empty()) return;
    // Someone else may have changed the file since our last look; merge onto its current state.
    refresh(state, state.file_path);
    write_state(state);
  } catch (...) {
  }
}

}  // namespace quelvora::debug_tracker
