// Small text and path rules shared by the classification modules: file-name parts as the
// classification reads them, white-space handling and number forms of the diagnostic lines.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quelvora::ai {

// The extension of the path's last component (after its last dot); none when the component has
// no dot other than a leading one. An extension that is not valid UTF-8 reads as the empty text.
std::optional<std::string> path_extension(std::string_view path);

// The file name without the part from its last dot on; a name that starts with its only dot, or
// has no dot, is its own stem.
std::string_view file_stem(std::string_view name);

// Unicode Alphabetic or numeric (Nd, Nl, No).
bool is_alphanumeric(char32_t c);

// Removes Unicode white space at the end only.
std::string_view trim_end(std::string_view text);

// Lines split at "\n", each without a "\r" just before its break; a final line break gives no
// extra empty line.
std::vector<std::string_view> split_lines(std::string_view text);

// Runs of Unicode white space become one space; none at either end.
std::string collapse_white_space(std::string_view text);

// The last `max_chars` characters of valid UTF-8 text.
std::string_view last_chars(std::string_view text, std::size_t max_chars);

// "{:.1}": one decimal.
std::string format_one_decimal(double v);
// The shortest plain decimal that reads back as `v`: no exponent, whole numbers without a point.
std::string format_plain_double(double v);

}  // namespace quelvora::ai
