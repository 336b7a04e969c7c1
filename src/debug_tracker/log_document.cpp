#include "debug_tracker/log_document.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>

#include "common/log_line.h"
#include "platform/durable_file.h"
#include "platform/own_file.h"
#include "platform/paths.h"
#include "text/time_format.h"
#include "text/unicode.h"

namespace quelvora::debug_tracker {
namespace {

using Json = LogJson;

constexpr std::size_t kMaxNesting = 127;  // deeper documents are treated as malformed

// The file in our layout of a document whose "files_processed" is an array: entries go in at
// `array_end`, before what follows the array.
struct TailForm {
  off_t array_end = 0;  // just past the last entry; where "[]" starts while there is none
  bool empty = true;
  Json after = Json::object();  // the members after "files_processed", with the counters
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

// Only a log in another program's layout is read whole; the log itself has no bound of its own.
Result<std::string> read_log_file(const std::string& path) {
  return platform::read_own_file(path, std::numeric_limits<std::size_t>::max());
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

}  // namespace

void move_aside(const std::string& path, const std::string& what) {
  const std::string base =
      path + ".corrupt-" + text::format_compact_stamp(std::chrono::system_clock::now());
  std::string target = base;
  for (int n = 2; n < 100; ++n) {
    const Status moved = platform::rename_no_replace(path, target);
    if (moved) {
      LogLine() << "[DEBUG] Unreadable " << what << " moved aside to " << target << "\n";
      return;
    }
    if (moved.error().code != EEXIST) {
      LogLine() << "[DEBUG] Could not move the unreadable " << what
                << " aside: " << moved.error().message << "\n";
      return;
    }
    target = base + "-" + std::to_string(n);
  }
  LogLine() << "[DEBUG] Could not move the unreadable " << what
            << " aside: " << platform::os_error_text(EEXIST) << "\n";
}

namespace {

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

// A document read without the entries of its array (they are only counted), so loading a large
// log takes memory for one entry at a time.
struct Parsed {
  Json doc;
  std::size_t entries = 0;
};

// Closes the stream and the descriptor under it.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// Why the log cannot be read, when it cannot: the reason goes into the line that moves it aside.
Result<Parsed> parse_without_entries(const std::string& path) {
  auto fd = platform::open_own_file(path);
  if (!fd) return fd.error();
  char bom[3] = {};
  if (::pread(fd->get(), bom, 3, 0) == 3 && std::string_view(bom, 3) == "\xEF\xBB\xBF") {
    return make_error("a byte-order mark");
  }
  std::unique_ptr<std::FILE, FileCloser> in(::fdopen(fd->get(), "rb"));
  if (!in) return system_error(platform::os_error_text(errno), errno);
  fd->release();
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
  out.doc = Json::parse(in.get(), callback, /*allow_exceptions=*/false);
  if (out.doc.is_discarded() || too_deep) return make_error("not JSON");
  return out;
}

std::string read_at(const std::string& path, off_t offset, std::size_t size) {
  std::string data(size, '\0');
  auto fd = platform::open_own_file(path);
  if (!fd) return {};
  const ssize_t n = ::pread(fd->get(), data.data(), size, offset);
  data.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return data;
}

// True when the file is laid out exactly as a rewrite of `doc` (holding `entries`) would be;
// fills `t` then. The entries themselves are not compared: only this code writes them.
bool matches_layout(const std::string& path, const Json& doc, std::size_t entries, TailForm& t) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !has_entry_array(doc)) return false;
  t.empty = entries == 0;
  t.after = members_after(doc);
  const std::string head = head_text(doc) + (t.empty ? "" : "[\n    ");
  const std::string tail = tail_text(t);
  const auto size = static_cast<std::size_t>(st.st_size);
  if (size < head.size() + tail.size()) return false;
  if (read_at(path, 0, head.size()) != head) return false;
  if (read_at(path, static_cast<off_t>(size - tail.size()), tail.size()) != tail) return false;
  t.array_end = static_cast<off_t>(size - tail.size());
  return true;
}

bool successful(const Json& entry) {
  if (!entry.is_object()) return false;
  auto x = entry.find("extraction");
  if (x == entry.end() || !x->is_object()) return false;
  auto length = x->find("text_length");
  return length != x->end() && length->is_number_unsigned() && length->get<std::uint64_t>() > 0;
}

// The new document: a file beside the log, written through a buffer, synced and renamed over the
// log by commit(); removed when it is not committed.
class NewLogFile {
 public:
  explicit NewLogFile(const std::string& path) : file_(path) {}

  bool ok() const { return copied_ && file_.ok(); }
  void write(std::string_view data) {
    if (!ok()) return;
    buffer_ += data;
    if (buffer_.size() >= kFlushAt) flush();
  }
  // The first `size` bytes of the file at `from`, as they are.
  void copy(const std::string& from, off_t size);
  bool commit() {
    flush();
    return ok() && file_.commit();
  }

 private:
  static constexpr std::size_t kFlushAt = 64 * 1024;
  void flush() {
    file_.write(buffer_);
    buffer_.clear();
  }

  platform::ReplacingFile file_;
  std::string buffer_;
  bool copied_ = true;
};

void NewLogFile::copy(const std::string& from, off_t size) {
  flush();
  auto in = platform::open_own_file(from);
  copied_ = in.has_value();
  char buf[64 * 1024];
  for (off_t at = 0; ok() && at < size;) {
    const ssize_t n = ::pread(in->get(), buf,
                              static_cast<std::size_t>(std::min<off_t>(sizeof buf, size - at)), at);
    if (n < 0 && errno == EINTR) continue;
    copied_ = n > 0;
    if (!copied_) return;
    file_.write(std::string_view(buf, static_cast<std::size_t>(n)));
    at += n;
  }
}

constexpr std::string_view kEntryStart = "\n    ";  // every entry of the array starts a line so

// An object with an entry array, written with the new entries after its own, in exactly the
// layout of the whole document's dump(2): the entries are dumped one at a time.
bool write_with_entries(const std::string& path, Json doc, const EntryStream& entries) {
  const Json own = std::move(doc[kArrayKey]);
  TailForm t;
  t.after = members_after(doc);
  NewLogFile out(path);
  out.write(head_text(doc));
  std::size_t written = 0;
  const auto put = [&](const Json& e) {
    out.write(written++ == 0 ? "[" : ",");
    out.write(kEntryStart);
    out.write(dump_at(e, "    "));
  };
  for (const Json& e : own) put(e);
  entries([&](const Json& e) {
    put(e);
    count_entry(t.after, successful(e));
    return out.ok();
  });
  t.empty = written == 0;
  out.write(tail_text(t));
  return out.commit();
}

// A document with no entry array to add to: only its counters change.
bool write_counted(const std::string& path, Json doc, const EntryStream& entries) {
  if (doc.is_object()) {
    entries([&](const Json& e) {
      count_entry(doc, successful(e));
      return true;
    });
  }
  std::string data;
  try {
    data = doc.dump(2, ' ', false, Json::error_handler_t::replace);
  } catch (...) {
    return false;
  }
  return platform::replace_file(path, data).has_value();
}

Json new_document_for(const char* description, const Json& first_entry) {
  Json doc = new_document(description);
  // Made when its first entry was.
  if (first_entry.is_object() && first_entry.contains("timestamp")) {
    doc["created"] = first_entry["timestamp"];
  }
  return doc;
}

// Whether the entries from the first to `last` are the text that ends at `end` in the file, just
// after the array's "[" or an entry's ",".
bool ends_with_entries(const std::string& path, off_t end, const EntryStream& entries,
                       std::size_t last) {
  std::size_t size = 0, i = 0;
  entries([&](const Json& e) {
    size += (i == 0 ? 0 : 1) + kEntryStart.size() + dump_at(e, "    ").size();
    return i++ < last;
  });
  if (size + 1 > static_cast<std::size_t>(end)) return false;
  off_t at = end - static_cast<off_t>(size) - 1;
  const std::string before = read_at(path, at++, 1);
  if (before != "[" && before != ",") return false;
  bool same = true;
  i = 0;
  entries([&](const Json& e) {
    std::string piece(i == 0 ? "" : ",");
    piece += kEntryStart;
    piece += dump_at(e, "    ");
    same = read_at(path, at, piece.size()) == piece;
    at += static_cast<off_t>(piece.size());
    return same && i++ < last;
  });
  return same;
}

// How many of the entries, from the first, the log's entries already end with: a fold whose
// rename was done when the process ended before the journal went. `count` gets how many entries
// there are whenever the answer is not 0.
std::size_t already_folded(const std::string& path, const TailForm& t, const EntryStream& entries,
                           std::size_t& count) {
  if (t.empty) return 0;
  constexpr std::size_t kWindow = 256u << 10;
  const auto end = static_cast<std::size_t>(t.array_end);
  const std::size_t window_size = std::min(end, kWindow);
  const std::string window = read_at(path, static_cast<off_t>(end - window_size), window_size);
  const std::size_t start = window.rfind(std::string(kEntryStart) + "{");
  if (start == std::string::npos) return 0;
  const std::string last = window.substr(start + kEntryStart.size());
  // Equal texts are equal values (a dump reads back as what was dumped), so only the entries
  // equal to the last one need a dump to be compared.
  const Json last_value = Json::parse(last, nullptr, /*allow_exceptions=*/false);
  if (last_value.is_discarded()) return 0;
  std::optional<std::size_t> match;  // the latest entry whose text is the log's last
  count = 0;
  entries([&](const Json& e) {
    if (e == last_value && dump_at(e, "    ") == last) match = count;
    ++count;
    return true;
  });
  if (!match) return 0;
  return ends_with_entries(path, t.array_end, entries, *match) ? *match + 1 : 0;
}

// The log is in our layout: its entries are copied as they are, not parsed.
bool fold_into_layout(const std::string& path, const TailForm& t, const EntryStream& entries) {
  std::size_t count = 0;
  const std::size_t skip = already_folded(path, t, entries, count);
  if (skip > 0 && skip == count) return true;
  NewLogFile out(path);
  out.copy(path, t.array_end);
  TailForm next = t;
  next.empty = false;
  std::size_t i = 0;
  entries([&](const Json& e) {
    if (i >= skip) {
      out.write(i == skip && t.empty ? "[" : ",");
      out.write(kEntryStart);
      out.write(dump_at(e, "    "));
      count_entry(next.after, successful(e));
    }
    ++i;
    return out.ok();
  });
  out.write(tail_text(next));
  return out.commit();
}

bool fold_streamed(const std::string& path, const Json& first_entry, const EntryStream& entries) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    return write_with_entries(
        path, new_document_for("Ostrevane - Processing Metadata", first_entry), entries);
  }
  Result<Parsed> parsed = parse_without_entries(path);
  if (!parsed) {
    move_aside(path, "extraction log (" + parsed.error().message + ")");
    return write_with_entries(path, new_document_for("Quelvora - Processing Metadata", first_entry),
                              entries);
  }
  TailForm t;
  if (matches_layout(path, parsed->doc, parsed->entries, t))
    return fold_into_layout(path, t, entries);
  if (!has_entry_array(parsed->doc)) return write_counted(path, std::move(parsed->doc), entries);
  // Another layout (written by hand or by another program): rewritten whole, in ours.
  std::optional<Json> full;
  {
    Result<std::string> text = read_log_file(path);
    if (text) full = parse_log(*text);
  }
  if (!full) return false;  // changed under us; the next fold tries again
  return write_with_entries(path, std::move(*full), entries);
}

}  // namespace

Json make_log_entry(const std::string& file_path, const ExtractionData& e) {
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
  if (e.extraction_error) extraction["extraction_error"] = *e.extraction_error;
  return {{"extraction", std::move(extraction)},
          {"file_path", file_path},
          {"timestamp", now_rfc3339()}};
}

bool fold_into_log(const std::string& path, const EntryStream& entries) {
  std::optional<Json> first;
  entries([&](const Json& e) {
    first = e;
    return false;
  });
  if (!first) return true;
  try {
    return fold_streamed(path, *first, entries);
  } catch (...) {
    return false;  // out of memory: the new file is gone, the log as it was
  }
}

}  // namespace quelvora::debug_tracker
