// JSON text writer for records: members in the order written, compact or indented by two spaces,
// shortest round-trip numbers. Appends to a caller-owned buffer and never fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quelvora::json {

enum class Layout {
  kCompact,   // no whitespace outside strings (IPC answers, JSON stored inside other data)
  kIndented,  // two spaces per level and ": " after keys (files written by the system)
};

// Appends `text` as a JSON string: `"`, `\` and controls below U+0020 escaped (\b \t \n \f \r,
// else \u00xx), everything else as is. Invalid UTF-8 is replaced by U+FFFD, never refused.
void append_string(std::string& out, std::string_view text);

// Shortest text that reads back to the same value, with ".0" on whole values; non-finite
// values give "null".
std::string format_double(double v);
std::string format_float(float v);

class Writer {
 public:
  Writer(std::string& out, Layout layout) : out_(out), layout_(layout) {}
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  Layout layout() const { return layout_; }

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // Starts a member of the open object; the next value written is its value.
  Writer& key(std::string_view name);

  void null();
  void boolean(bool v);
  void integer(std::int64_t v);
  void unsigned_integer(std::uint64_t v);
  void number(double v);
  void number32(float v);
  void string(std::string_view v);
  // A JSON text inserted as it stands (the caller vouches for it; compact only).
  void raw(std::string_view json);

  void optional_string(const std::optional<std::string>& v);
  void optional_string(const std::optional<std::string_view>& v);
  void optional_integer(const std::optional<std::int64_t>& v);
  void optional_boolean(const std::optional<bool>& v);
  void string_list(const std::vector<std::string>& v);

 private:
  void before_value();
  void newline_indent();

  std::string& out_;
  Layout layout_;
  std::vector<std::size_t> counts_;  // members written so far, per open container
  bool after_key_ = false;
};

}  // namespace quelvora::json
