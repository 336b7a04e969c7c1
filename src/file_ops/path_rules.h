// Lexical path rules of the file operations. Paths are Linux paths: "/" is the only separator,
// names compare byte for byte. Pure functions; nothing here reads the disk.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quelvora::file_ops {

// The longest file name Linux file systems take, in bytes.
inline constexpr std::size_t kMaxNameBytes = 255;

// The last component of the path's text::lexical_form; none for the root, an empty text or "..".
std::optional<std::string> final_component(std::string_view path);

// The path's text::lexical_form without its last component; none for the root, a bare name or "".
std::optional<std::string> parent_folder(std::string_view path);

// `rel` after `base` with one "/" between; an absolute `rel` replaces `base`. Not normalised.
std::string join_path(std::string_view base, std::string_view rel);

bool is_absolute(std::string_view path);

// One file-name component: not empty, not "." or "..", no "/" or NUL, at most kMaxNameBytes.
bool is_valid_file_name(std::string_view name);

// A name a rename may give: a valid file name that does not begin with "." and holds no control
// character (C0, DEL, C1, U+2028, U+2029). Bytes that are not UTF-8 are judged as they are.
bool is_valid_new_name(std::string_view name);

// True when the text, trimmed of white space, is empty, "null" or "unknown" (ASCII case ignored).
bool is_placeholder_path(std::string_view text);

// The text in double quotes with `\` and `"` escaped and control characters as escapes, as a
// diagnostic line shows a value.
std::string quoted_for_log(std::string_view text);

}  // namespace quelvora::file_ops
