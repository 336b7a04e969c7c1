// UTF-8 and Unicode helpers. Every function takes and returns UTF-8 text; counts are in
// Unicode scalar values ("characters"), and no cut ever splits one.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quelvora::text {

bool is_valid_utf8(std::string_view bytes);

// Replaces each maximal ill-formed subsequence with U+FFFD (the WHATWG/Unicode practice).
std::string to_valid_utf8_lossy(std::string_view bytes);

// Number of characters in valid UTF-8 text.
std::size_t char_count(std::string_view text);

// The first `max_chars` characters of valid UTF-8 text.
std::string_view truncate_chars(std::string_view text, std::size_t max_chars);

// The longest prefix of at most `max_bytes` bytes that ends on a character boundary.
std::string_view truncate_bytes(std::string_view text, std::size_t max_bytes);

// A text as one diagnostic line shows it: whole up to `max_bytes`, else its first `max_bytes`
// (cut on a character boundary) and " [... {n} more bytes left out]". `unread_bytes` counts
// bytes that followed the text but were never kept; they are left out too.
std::string line_excerpt(std::string_view text, std::size_t max_bytes,
                         std::size_t unread_bytes = 0);

// Full Unicode lower-casing (special casings and the final-sigma rule included).
std::string to_lower(std::string_view text);

// ASCII letters only; everything else is kept byte for byte.
std::string ascii_lower(std::string_view text);

// Removes characters with the Unicode White_Space property from both ends.
std::string_view trim_white_space(std::string_view text);

bool is_white_space(char32_t c);

// Decodes one character at `pos` in valid UTF-8, advancing `pos`.
char32_t next_char(std::string_view text, std::size_t& pos);

void append_utf8(std::string& out, char32_t c);

// The text in double quotes with quotes, backslashes and control characters escaped ("\n",
// "\u{1}"), as the diagnostic lines show user texts; other bytes are kept.
std::string debug_quote(std::string_view value);

// The text on one line: line breaks and other control characters (C0, DEL, C1, U+2028, U+2029)
// written as escapes ("\n", "\u0085"), everything else kept, so an outside text placed on a
// line of a composed message cannot start a line of its own.
std::string one_line(std::string_view text);

}  // namespace quelvora::text
