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
#include <fstream>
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
// Entries are written sooner once this many wait, so a fast run holds few of them in memory.
constexpr std::size_t kMaxPending = 256;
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

// How the file is kept up to date. In the tail form the file is exactly our layout of a document
// whose "files_processed" is an array; only what follows that array's last entry is held in
// memory and rewritten, so adding an entry costs the same whatever the log's size. Any other
// document (not an object, no such array) has nothing that grows and is kept whole.
struct TailForm {
  off_t array_end = 0;  // just past the last entry; where "[]" starts while there is none
  bool empty = true;
  Json after = Json::object();  // the members after "files_processed", with the counters
};

struct Pending {
  Json entry;
  std::string text;  // laid out for the tail form
  bool successful = false;
};

struct LogState {
  std::timed_mutex mutex;  // timed, so a forced exit never waits on a writer for ever
  std::string file_path;   // the file the state belongs to; empty before the first call
  std::optional<TailForm> tail;
  Json whole;                      // the document, when not in the tail form
  std::optional<FileStamp> stamp;  // nothing: the file did not exist
  std::vector<Pending> pending;    // entries not yet on disk
  bool whole_dirty = false;
  std::optional<Clock::time_point> last_write;
  bool last_write_ok = false;

  bool dirty() const { return !pending.empty() || whole_dirty; }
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
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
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

void increment(Json& stats, const char* key) {
  auto it = stats.find(key);
  if (it == stats.end() || !it->is_number_unsigned()) return;
  const auto value = it->get<std::uint64_t>();
  if (value < std::numeric_limits<std::uint64_t>::max()) *it = value + 1;
}

void count_entry(Json& stats_owner, bool successful) {
  auto stats = stats_owner.find("processing_stats");
  if (stats == stats_owner.end() || !stats->is_object()) return;
  increment(*stats, "total_files");
  increment(*stats, successful ? "successful_extractions" : "failed_extractions");
}

// The whole form: the entry goes in when the document has the array (it never has in this form
// once loaded, but a document read whole may), and the counters always.
void apply_whole(Json& doc, const Pending& p) {
  if (!doc.is_object()) return;
  auto files = doc.find("files_processed");
  if (files != doc.end() && files->is_array()) files->push_back(p.entry);
  count_entry(doc, p.successful);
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

constexpr const char* kArrayKey = "files_processed";

std::string dump_at(const Json& value, const std::string& indent) {
  std::string text = value.dump(2, ' ', false, Json::error_handler_t::replace);
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    out += c;
    if (c == '\n') out += indent;  // strings never hold a raw line break
  }
  return out;
}

std::string member_text(const std::string& key, const Json& value) {
  return "  " + Json(key).dump(-1, ' ', false, Json::error_handler_t::replace) + ": " +
         dump_at(value, "  ");
}

// What the layout puts before the array's first entry ("[" excluded).
std::string head_text(const Json& doc) {
  std::string head = "{\n";
  for (auto it = doc.begin(); it != doc.end() && it.key() < kArrayKey; ++it) {
    head += member_text(it.key(), it.value()) + ",\n";
  }
  return head + "  \"" + kArrayKey + "\": ";
}

// What the layout puts after the array's last entry (from "[]" when it has none).
std::string tail_text(const TailForm& t) {
  std::string tail = t.empty ? "[]" : "\n  ]";
  for (auto it = t.after.begin(); it != t.after.end(); ++it) {
    tail += ",\n" + member_text(it.key(), it.value());
  }
  return tail + "\n}";
}

Json members_after(const Json& doc) {
  Json after = Json::object();
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    if (it.key() > kArrayKey) after[it.key()] = it.value();
  }
  return after;
}

bool has_entry_array(const Json& doc) {
  if (!doc.is_object()) return false;
  auto it = doc.find(kArrayKey);
  return it != doc.end() && it->is_array();
}

// Never equal to a real file's stamp: the next call reads the file again.
constexpr FileStamp kUnknownStamp{0, 0, -1, -1};

// Caller holds state.mutex. Writes `doc` whole, by rename, and takes the form it gives (also when
// the write fails, so the entries that follow are kept for the next attempt).
bool write_whole(LogState& state, const Json& doc) {
  std::string data;
  try {
    data = doc.dump(2, ' ', false, Json::error_handler_t::replace);
  } catch (...) {
    return false;
  }
  if (has_entry_array(doc)) {
    TailForm t;
    t.empty = doc[kArrayKey].empty();
    t.after = members_after(doc);
    t.array_end = static_cast<off_t>(data.size() - tail_text(t).size());
    state.tail = std::move(t);
    state.whole = Json();
  } else {
    state.tail.reset();
    state.whole = doc;
  }
  state.whole_dirty = false;
  state.last_write = Clock::now();
  state.last_write_ok = replace_file(state.file_path, data);
  state.stamp = state.last_write_ok ? stamp_of(state.file_path) : kUnknownStamp;
  return state.last_write_ok;
}

// Caller holds state.mutex. Writes the pending entries and the new tail in place.
bool write_tail(LogState& state) {
  TailForm& t = *state.tail;
  std::string data = t.empty ? "[\n    " : ",\n    ";
  for (std::size_t i = 0; i < state.pending.size(); ++i) {
    if (i > 0) data += ",\n    ";
    data += state.pending[i].text;
  }
  const std::size_t entries_end = data.size();
  TailForm next = t;
  next.empty = false;
  data += tail_text(next);
  state.last_write = Clock::now();
  const int fd = ::open(state.file_path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    state.last_write_ok = false;
    state.stamp = kUnknownStamp;
    return false;
  }
  bool ok = true;
  for (std::size_t done = 0; ok && done < data.size();) {
    const ssize_t n = ::pwrite(fd, data.data() + done, data.size() - done,
                               t.array_end + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  ok = ok && ::ftruncate(fd, t.array_end + static_cast<off_t>(data.size())) == 0;
  ok = ::close(fd) == 0 && ok;
  state.last_write_ok = ok;
  if (!ok) {
    state.stamp = kUnknownStamp;  // the file is no longer what we think
    return false;
  }
  next.array_end = t.array_end + static_cast<off_t>(entries_end);
  t = std::move(next);
  state.stamp = stamp_of(state.file_path);
  state.pending.clear();
  return true;
}

// Caller holds state.mutex.
bool write_state(LogState& state) {
  if (state.tail) return state.pending.empty() || write_tail(state);
  return write_whole(state, state.whole);
}

LogState::~LogState() {
  try {
    if (dirty()) write_state(*this);
  } catch (...) {
  }
}

LogState& log_state() {
  static LogState state;
  return state;
}

// A document read without the entries of its array (they are only counted), so loading a large
// log takes memory for one entry at a time.
struct Parsed {
  Json doc;
  std::size_t entries = 0;
};

std::optional<Parsed> parse_without_entries(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  char bom[3] = {};
  in.read(bom, 3);
  if (in.gcount() == 3 && std::string_view(bom, 3) == "\xEF\xBB\xBF") return std::nullopt;
  in.clear();
  in.seekg(0);
  Parsed out;
  bool in_array = false, too_deep = false;
  std::string key1;
  auto callback = [&](int depth, Json::parse_event_t event, Json& parsed) {
    using E = Json::parse_event_t;
    if ((event == E::object_start || event == E::array_start) &&
        static_cast<std::size_t>(depth) + 1 > kMaxNesting) {
      too_deep = true;
    }
    if (depth == 1 && event == E::key) key1 = parsed.get<std::string>();
    if (depth == 1 && event == E::array_start) in_array = key1 == kArrayKey;
    if (depth == 1 && event == E::array_end) in_array = false;
    if (in_array && depth == 2 &&
        (event == E::object_start || event == E::array_start || event == E::value)) {
      ++out.entries;
      return false;
    }
    return true;
  };
  out.doc = Json::parse(in, callback, /*allow_exceptions=*/false);
  if (out.doc.is_discarded() || too_deep) return std::nullopt;
  return out;
}

std::string read_at(const std::string& path, off_t offset, std::size_t size) {
  std::string data(size, '\0');
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return {};
  const ssize_t n = ::pread(fd, data.data(), size, offset);
  ::close(fd);
  data.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return data;
}

// True when the file is laid out exactly as a rewrite of `doc` (holding `entries`) would be;
// fills `t` then. The entries themselves are not compared: only this code writes them.
bool matches_layout(const std::string& path, const Json& doc, std::size_t entries, TailForm& t) {
  auto st = stamp_of(path);
  if (!st || !has_entry_array(doc)) return false;
  t.empty = entries == 0;
  t.after = members_after(doc);
  const std::string head = head_text(doc) + (t.empty ? "" : "[\n    ");
  const std::string tail = tail_text(t);
  const auto size = static_cast<std::size_t>(st->size);
  if (size < head.size() + tail.size()) return false;
  if (read_at(path, 0, head.size()) != head) return false;
  if (read_at(path, static_cast<off_t>(size - tail.size()), tail.size()) != tail) return false;
  t.array_end = static_cast<off_t>(size - tail.size());
  return true;
}

// Caller holds state.mutex. Makes the state that of `file_path` as it stands on disk; entries
// not yet written are kept and go in after what the file holds.
void load(LogState& state, const std::string& file_path) {
  state.file_path = file_path;
  state.tail.reset();
  state.whole = Json();
  const std::optional<FileStamp> now = stamp_of(file_path);
  if (!now) {
    write_whole(state, new_document("Ostrevane - Processing Metadata"));
  } else if (std::optional<Parsed> parsed = parse_without_entries(file_path)) {
    TailForm t;
    if (matches_layout(file_path, parsed->doc, parsed->entries, t)) {
      state.tail = std::move(t);
      state.stamp = now;
    } else if (!has_entry_array(parsed->doc)) {
      // Nothing to append to: the document is small and kept whole.
      write_whole(state, parsed->doc);
    } else {
      // Another layout (written by hand or by another program): one whole rewrite in ours.
      Result<std::string> text = read_log_file(file_path);
      std::optional<Json> full = text ? parse_log(*text) : std::nullopt;
      write_whole(state, full ? *full : parsed->doc);
    }
  } else {
    move_aside(file_path);
    write_whole(state, new_document("Quelvora - Processing Metadata"));
  }
  for (const Pending& p : state.pending) {
    if (state.tail) {
      count_entry(state.tail->after, p.successful);
    } else {
      apply_whole(state.whole, p);
      state.whole_dirty = true;
    }
  }
  if (!state.tail) state.pending.clear();
}

// Caller holds state.mutex.
void refresh(LogState& state, const std::string& file_path) {
  if (state.file_path != file_path) {
    if (state.dirty() && !state.file_path.empty()) write_state(state);
    state.pending.clear();
    state.whole_dirty = false;
    state.last_write.reset();
    load(state, file_path);
    return;
  }
  if (stamp_of(file_path) == state.stamp) return;
  load(state, file_path);
}

void add_entry(LogState& state, Pending entry) {
  if (state.tail) {
    count_entry(state.tail->after, entry.successful);
    state.pending.push_back(std::move(entry));
    return;
  }
  apply_whole(state.whole, entry);
  state.whole_dirty = true;
}

}  // namespace

void log_extraction(const std::string& file_path, const ExtractionData& extraction) {
  try {
    const std::string folder = resolve_folder();
    const std::string log_path = folder + "/file_metadata.json";
    LogState& state = log_state();
    std::lock_guard lock(state.mutex);
    ensure_folder(folder);
    refresh(state, log_path);
    Pending entry;
    entry.entry = make_entry(file_path, extraction);
    entry.text = dump_at(entry.entry, "    ");
    entry.entry = state.tail ? Json() : std::move(entry.entry);
    entry.successful = extraction.text_length > 0;
    add_entry(state, std::move(entry));
    bool ok = state.last_write_ok;
    if (!state.last_write || Clock::now() - *state.last_write >= kWriteInterval ||
        (state.last_write_ok && state.pending.size() >= kMaxPending)) {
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
    std::lock_guard lock(state.mutex);
    if (!state.dirty() || state.file_path.empty()) return;
    // Someone else may have changed the file since our last look; add onto its current state.
    refresh(state, state.file_path);
    if (state.dirty()) write_state(state);
  } catch (...) {
  }
}

void close_extraction_log_for_exit(std::chrono::milliseconds wait) {
  LogState& state = log_state();
  // Never unlocked: the process ends holding it. A writer stuck longer than `wait` (on a full
  // standard error, say) is not waited for.
  if (!state.mutex.try_lock_for(wait)) return;
  try {
    if (!state.dirty() || state.file_path.empty()) return;
    refresh(state, state.file_path);
    if (state.dirty()) write_state(state);
  } catch (...) {
  }
}

}  // namespace quelvora::debug_tracker
