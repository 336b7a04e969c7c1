// What one answer of the file search carries to the page: its first hits, each without what the
// page never reads, and the number found. The page keeps these records in the conversation, which
// is saved whole after every change, so neither may grow with the library.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "db/records.h"

namespace quelvora::search {

// The full-text road's own cap; the other roads are cut to it as well.
inline constexpr std::size_t kPageResults = 100;
inline constexpr std::size_t kTextPreviewChars = 200;

// The record without its stored vector and with its text cut to the preview; every other field
// as it was.
FileRecord page_record(FileRecord record);

// {"results":[...],"total":N}: the first kPageResults of `hits`, each with its page_record, and
// `total` (the number found, which may exceed the hits given).
std::string search_page_to_json(const std::vector<SearchResult>& hits, std::size_t total);

}  // namespace quelvora::search
