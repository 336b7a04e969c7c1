#include "file_ops/path_rules.h"

#include <cstdio>
#include <filesystem>

#include "text/unicode.h"

namespace quelvora::file_ops {

std::string normalize_lexically(std::string_view path) {
  if (path.empty()) return {};
  std::string text = std::filesystem::path(path).lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  // lexically_normal turns a relative path that cancels out into ".".
  return text;
}

std::optional<std::string> final_component(std::string_view path) {
  std::string norm = normalize_lexically(path);
  size_t slash = norm.rfind('/');
  std::string name = slash == std::string::npos ? norm : norm.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return name;
}

std::optional<std::string> parent_folder(std::string_view path) {
  std::string norm = normalize_lexically(path);
  if (!final_component(norm)) return std::nullopt;
  size_t slash = norm.rfind('/');
  if (slash == std::string::npos) return std::nullopt;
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

bool is_placeholder_path(std::string_view text) {
  std::string lowered = text::ascii_lower(text::trim_white_space(text));
  return lowered.empty() || lowered == "null" || lowered == "unknown";
}

std::string quoted_for_log(std::string_view text) { return text::debug_quote(text); }

}  // namespace quelvora::file_ops
