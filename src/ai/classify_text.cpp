/*
 * Stateless helpers that slice paths, file names and UTF-8 text and turn doubles into text.
 * Results of type string_view point into the caller's buffer and last only as long as it does;
 * std::string results own their text. Splitting looks for single ASCII bytes, which cannot occur
 * inside a multi-byte UTF-8 character.
 */
#include "ai/classify_text.h"

#include <unicode/uchar.h>

#include <charconv>
#include <cstdio>

#include "text/unicode.h"

namespace quelvora::ai {

std::optional<std::string> path_extension(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // The last dot of ".." is at index 1, so without this test it would yield an empty extension;
  // "." is caught by the leading-dot test below.
  if (name == "..") return std::nullopt;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  // "a.tar.gz" gives "gz", while "name." gives an empty text rather than none.
  std::string_view ext = name.substr(dot + 1);
  if (!text::is_valid_utf8(ext)) return std::string();
  return std::string(ext);
}

std::string_view file_stem(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}

bool is_alphanumeric(char32_t c) {
  const auto cp = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
  const int8_t type = u_charType(cp);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

std::string_view trim_end(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    // Backs over continuation bytes (10xxxxxx) to the lead byte, so U+3000, stored as E3 80 80, is
    // tested and removed as one character.
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t probe = start;
    if (!text::is_white_space(text::next_char(text, probe))) break;
    end = start;
  }
  return text.substr(0, end);
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t nl = text.find('\n', begin);
    if (nl == std::string_view::npos) {
      lines.push_back(text.substr(begin));
      break;
    }
    std::string_view line = text.substr(begin, nl - begin);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    begin = nl + 1;
  }
  return lines;
}

std::string collapse_white_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending_space = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const char32_t c = text::next_char(text, pos);
    if (text::is_white_space(c)) {
      // Leading white space sets nothing because out is still empty, and a trailing run stays
      // pending and is never written.
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out += ' ';
    pending_space = false;
    out.append(text.substr(start, pos - start));
  }
  return out;
}

std::string_view last_chars(std::string_view text, std::size_t max_chars) {
  const std::size_t total = text::char_count(text);
  if (total <= max_chars) return text;
  // With 10 characters and a limit of 3, the bytes of the first 7 are skipped, so the cut falls
  // between characters.
  const std::size_t skip = text::truncate_chars(text, total - max_chars).size();
  return text.substr(skip);
}

std::string format_one_decimal(double v) {
  char buf[64];
  const int n = std::snprintf(buf, sizeof buf, "%.1f", v);
  // snprintf returns the length it wanted, so a value too wide for the buffer, such as 1e100 with
  // 103 characters, gives an empty text instead of a cut number.
  return n > 0 && static_cast<std::size_t>(n) < sizeof buf ? std::string(buf, n) : std::string();
}

std::string format_plain_double(double v) {
  // Large enough for the longest fixed form of any finite double.
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (ec != std::errc()) return format_one_decimal(v);
  return std::string(buf, end);
}

}  // namespace quelvora::ai
