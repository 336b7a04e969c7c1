// A fast reader for one flat JSON array of numbers, the form stored embeddings take. It keeps the
// strict reader's rules for that form without building a tree.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace quelvora::json {

// The numbers of `text`, each converted straight from its digits to the nearest 32-bit float
// (beyond float's range: infinite, below it: zero, keeping the sign), when `text` is exactly one
// JSON array whose elements are all RFC 8259 numbers, with only space, tab, line feed or carriage
// return around the tokens. Any other text gives none, and so does a number beyond double's
// range, as the strict reader refuses it.
std::optional<std::vector<float>> read_number_array_f32(std::string_view text);

// The same reading into `out`, which is cleared first and keeps its storage, so that one buffer
// serves many texts; false where the other gives none (`out` then holds some of the numbers).
bool read_number_array_f32(std::string_view text, std::vector<float>& out);

}  // namespace quelvora::json
