// The character rules word/document.xml is read by, as the DOM reader it replaces applies them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quelvora::extract::docx_chars {

bool is_space(char c);         // space, tab, line feed, carriage return
bool is_start_symbol(char c);  // may begin a name: letters, ":", "_" and every byte over 0x7F
bool is_symbol(char c);        // may continue one: also digits, "-" and "."
bool is_continuation(char c);  // a UTF-8 continuation byte

// Appends a character reference's value as the DOM reader writes it, values past U+10FFFF
// included (they become replacement characters later, as there).
void put_code_point(std::string& out, std::uint32_t ch);

// 1: `s` begins with `lit`; 0: it cannot; -1: too short to tell.
int starts(std::string_view s, std::string_view lit);

// `s` starts at "&". Gives the bytes the reference takes (its value appended to `out`; `nul` when
// that value is NUL, which ends the text node's value there), 0 when it is no reference (the "&"
// stays as it is), or -1 when more bytes are needed to tell.
int decode_reference(std::string_view s, std::string& out, bool& nul);

// An attribute's value as the DOM reader gives it: references decoded, white space made spaces.
std::string attribute_value(std::string_view raw);

// The WordprocessingML namespace, transitional or strict.
bool is_word_uri(std::string_view uri);

}  // namespace quelvora::extract::docx_chars
