/*
 * Turns a sequence of calls into JSON text appended to the caller's string. Writer methods that
 * add a key or value first pass through before_value, which uses after_key_ and the innermost
 * container's counter to decide whether a comma and line break are due. The caller must follow a
 * key with one value and match begin calls with end calls. Strings are made valid UTF-8 before
 * they are escaped.
 */
#include "json/writer.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "text/unicode.h"

namespace quelvora::json {
namespace {

// True when one of the eight bytes is a control character, '"' or '\\' (exact for "any").
bool needs_escape(std::uint64_t w) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL;
  auto has_zero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHigh; };
  // A byte below 0x20 borrows into its high bit here, while `& ~w` drops bytes from 0x80 up, so
  // UTF-8 sequences do not count as controls. A borrow may also mark a higher byte, but only after
  // a real hit, so the yes or no stays right.
  const std::uint64_t below_space = (w - kOnes * 0x20) & ~w & kHigh;
  return (below_space | has_zero(w ^ (kOnes * '"')) | has_zero(w ^ (kOnes * '\\'))) != 0;
}

void append_escaped(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t run = 0;  // start of the pending unescaped run
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Long texts (extracted text, embeddings) are mostly plain: pass them eight bytes at a time.
    while (i + 8 <= text.size()) {
      std::uint64_t w;
      std::memcpy(&w, text.data() + i, sizeof w);
      if (needs_escape(w)) break;
      // `run` stays put, so the skipped bytes are still copied with the pending run.
      i += 8;
    }
    // The skip can land exactly on the end, where there is no byte left to test.
    if (i >= text.size()) break;
    // As a signed char, a UTF-8 byte from 0x80 up would be negative and pass for a control.
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    // For a"b this copies a and moves `run` to 2, past the quote; the append after the loop adds
    // b.
    out.append(text.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\t':
        out.append("\\t");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\f':
        out.append("\\f");
        break;
      case '\r':
        out.append("\\r");
        break;
      default:
        out.append("\\u00");
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
  }
  out.append(text.substr(run));
  out.push_back('"');
}

// to_chars gives "1" for 1.0; a record's float must still read back as a float.
template <class F>
std::string format_shortest(F v) {
  // to_chars would write inf or nan, which JSON has no literal for.
  if (!std::isfinite(v)) return "null";
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  std::string s(buf, res.ptr);
  // An exponent already marks a float, so 1e+30 stays as it is.
  if (s.find_first_of(".e") == std::string::npos) s.append(".0");
  return s;
}

}  // namespace

void append_string(std::string& out, std::string_view text) {
  if (text::is_valid_utf8(text)) {
    append_escaped(out, text);
  } else {
    append_escaped(out, text::to_valid_utf8_lossy(text));
  }
}

std::string format_double(double v) { return format_shortest(v); }
// Not widened to double first: 0.1f gives 0.1 here, but as a double it would give
// 0.10000000149011612.
std::string format_float(float v) { return format_shortest(v); }

void Writer::newline_indent() {
  out_.push_back('\n');
  out_.append(counts_.size() * 2, ' ');
}

void Writer::before_value() {
  if (after_key_) {
    // The key has already counted this member and written its comma.
    after_key_ = false;
    return;
  }
  if (counts_.empty()) return;
  if (counts_.back()++ > 0) out_.push_back(',');
  if (layout_ == Layout::kIndented) newline_indent();
}

Writer& Writer::key(std::string_view name) {
  before_value();
  append_string(out_, name);
  out_.append(layout_ == Layout::kIndented ? ": " : ":");
  after_key_ = true;
  return *this;
}

void Writer::begin_object() {
  // Must precede the push, so that the object counts as a member of its parent and not of itself.
  before_value();
  out_.push_back('{');
  counts_.push_back(0);
}

void Writer::begin_array() {
  before_value();
  out_.push_back('[');
  counts_.push_back(0);
}

void Writer::end_object() {
  const std::size_t count = counts_.back();
  // Popped before indenting, so the brace lines up with the parent's members: members at four
  // spaces close at two. An empty object stays {}.
  counts_.pop_back();
  if (count > 0 && layout_ == Layout::kIndented) newline_indent();
  out_.push_back('}');
}

void Writer::end_array() {
  const std::size_t count = counts_.back();
  counts_.pop_back();
  if (count > 0 && layout_ == Layout::kIndented) newline_indent();
  out_.push_back(']');
}

void Writer::null() {
  before_value();
  out_.append("null");
}

void Writer::boolean(bool v) {
  before_value();
  out_.append(v ? "true" : "false");
}

void Writer::integer(std::int64_t v) {
  before_value();
  out_.append(std::to_string(v));
}

void Writer::unsigned_integer(std::uint64_t v) {
  before_value();
  out_.append(std::to_string(v));
}

void Writer::number(double v) {
  before_value();
  out_.append(format_double(v));
}

void Writer::number32(float v) {
  before_value();
  out_.append(format_float(v));
}

void Writer::string(std::string_view v) {
  before_value();
  append_string(out_, v);
}

void Writer::raw(std::string_view json) {
  before_value();
  out_.append(json);
}

void Writer::optional_string(const std::optional<std::string>& v) {
  if (v) {
    string(*v);
  } else {
    // Writing null instead of nothing keeps a preceding key paired with a value.
    null();
  }
}

void Writer::optional_string(const std::optional<std::string_view>& v) {
  if (v) {
    string(*v);
  } else {
    null();
  }
}

void Writer::optional_integer(const std::optional<std::int64_t>& v) {
  if (v) {
    integer(*v);
  } else {
    null();
  }
}

void Writer::optional_boolean(const std::optional<bool>& v) {
  if (v) {
    boolean(*v);
  } else {
    null();
  }
}

void Writer::string_list(const std::vector<std::string>& v) {
  begin_array();
  for (const auto& s : v) string(s);
  end_array();
}

}  // namespace quelvora::json
