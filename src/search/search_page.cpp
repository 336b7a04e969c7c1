/*
 * Builds the compact JSON answer from copies of the hits that page_record has trimmed, leaving the
 * caller's hits as they were.
 */
#include "search/search_page.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "db/records_json.h"
#include "json/writer.h"
#include "text/unicode.h"

namespace quelvora::search {

FileRecord page_record(FileRecord record) {
  record.embedding.reset();
  if (record.extracted_text) {
    const auto preview = text::truncate_chars(*record.extracted_text, kTextPreviewChars);
    // The preview's size is in bytes and may exceed 200, since kTextPreviewChars counts
    // characters; resizing to it keeps whole characters.
    record.extracted_text->resize(preview.size());
  }
  return record;
}

std::string search_page_to_json(const std::vector<SearchResult>& hits, std::size_t total) {
  std::string out;
  json::Writer w(out, json::Layout::kCompact);
  w.begin_object();
  w.key("results");
  w.begin_array();
  const std::size_t shown = std::min(hits.size(), kPageResults);
  for (std::size_t i = 0; i < shown; ++i) {
    SearchResult hit{page_record(hits[i].file), hits[i].score, hits[i].match_reasons};
    write_json(w, hit);
  }
  w.end_array();
  w.key("total").unsigned_integer(total);
  w.end_object();
  return out;
}

}  // namespace quelvora::search
