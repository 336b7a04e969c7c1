/*
 * Splits, joins and judges path text without touching the disk. The splitting functions first
 * bring the path to its lexical form, so their results do not depend on how it was spelled,
 * whereas join_path and the name checks take the text as given. The check for a new name starts
 * from the one for a file name and adds stricter rules.
 */
#include "file_ops/path_rules.h"

#include <cstdio>

#include "text/path_text.h"
#include "text/unicode.h"

namespace quelvora::file_ops {

std::optional<std::string> final_component(std::string_view path) {
  std::string norm = text::lexical_form(path);
  size_t slash = norm.rfind('/');
  std::string name = slash == std::string::npos ? norm : norm.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return name;
}

std::optional<std::string> parent_folder(std::string_view path) {
  std::string norm = text::lexical_form(path);
  if (!final_component(norm)) return std::nullopt;
  size_t slash = norm.rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  // For "/a" the slash is at 0 and the cut below would give an empty text, so the root is named
  // outright.
  if (slash == 0) return std::string("/");
  return norm.substr(0, slash);
}

std::string join_path(std::string_view base, std::string_view rel) {
  if (is_absolute(rel) || base.empty()) return std::string(rel);
  std::string out(base);
  if (out.back() != '/') out += '/';
  out += rel;
  return out;
}

bool is_absolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

bool is_valid_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.size() > kMaxNameBytes) return false;
  return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

bool is_valid_new_name(std::string_view name) {
  // The file name check runs first because front() needs a name that is not empty.
  if (!is_valid_file_name(name) || name.front() == '.') return false;
  // Judged on the bytes, so a name that is not UTF-8 keeps passing: C1 controls are C2 80-9F in
  // UTF-8, U+2028 and U+2029 are E2 80 A8 and E2 80 A9.
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto byte = static_cast<unsigned char>(name[i]);
    // A zero past the end falls in none of the ranges below, so the lookahead never reads beyond
    // the name.
    const auto next = i + 1 < name.size() ? static_cast<unsigned char>(name[i + 1]) : 0u;
    const auto third = i + 2 < name.size() ? static_cast<unsigned char>(name[i + 2]) : 0u;
    if (byte < 0x20 || byte == 0x7F) return false;
    if (byte == 0xC2 && next >= 0x80 && next <= 0x9F) return false;
    if (byte == 0xE2 && next == 0x80 && (third == 0xA8 || third == 0xA9)) return false;
  }
  return true;
}

bool is_placeholder_path(std::string_view text) {
  std::string lowered = text::ascii_lower(text::trim_white_space(text));
  return lowered.empty() || lowered == "null" || lowered == "unknown";
}

std::string quoted_for_log(std::string_view text) { return text::debug_quote(text); }

}  // namespace quelvora::file_ops
