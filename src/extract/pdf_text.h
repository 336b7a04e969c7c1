// Page text of a PDF document through poppler, behind a small reader interface. Only the confined
// reader (quelvora-extract) and tests link it.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"

namespace quelvora::extract {

// Stands for a page whose text is undecodable font codes (an Identity-H font without a usable
// ToUnicode map); the garbage test and the line cleaning of PDF text look for it.
inline constexpr std::string_view kIdentityHMarker = "?Identity-H Unimplemented?";

// One loaded document. Not safe to share between threads.
class PdfReader {
 public:
  virtual ~PdfReader() = default;
  // The page numbers, 1-based, ascending.
  virtual std::vector<int> page_numbers() const = 0;
  // The UTF-8 text of one page in reading order, or kIdentityHMarker when undecodable characters
  // dominate it; fails when the page cannot be read.
  virtual Result<std::string> page_text(int page_number) const = 0;
};

// Loads a document from its bytes (the reader keeps them). Fails with the reader's message for
// data that is not a PDF, is damaged beyond repair or is encrypted with a password.
Result<std::unique_ptr<PdfReader>> load_pdf(std::string bytes);

// The text of a document's first pages, as the confined reader reads them.
struct PdfPages {
  std::size_t page_count = 0;
  std::vector<std::pair<int, std::string>> pages;  // number and text of each page read, in order
};

// Loads the document from `bytes` and reads its first `max_pages` pages; a page that cannot be
// read is left out. Fails as load_pdf does.
Result<PdfPages> read_pdf_pages(std::string bytes, std::size_t max_pages);

// Sets poppler up (its global parameters, its message sink) ahead of the first document.
void prepare_pdf_reader();

// True when C0 controls (other than tab, line feed, form feed and carriage return) and U+FFFD make
// up more than half of the text's characters that are not white space.
bool is_undecodable_text(std::string_view utf8);

}  // namespace quelvora::extract
