#include "extract/pdf_text.h"

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include <algorithm>
#include <climits>
#include <iterator>
#include <mutex>

#include "text/unicode.h"

namespace quelvora::extract {
namespace {

// poppler reports every damaged object it meets on standard error; a malformed file can print
// thousands of lines. The loader's own outcome is what we report.
void ignore_poppler_message(const std::string&, void*) {}

// poppler-cpp sets up its global parameters when the first document opens and tears them down
// when the last one closes, which costs more than reading a small PDF; and poppler fills some
// process-wide caches (the colour profiles) on first use without a lock. One small document is
// therefore opened, read once and kept open for the life of the process before any real one, so
// that several threads can then read PDFs side by side.
void keep_poppler_initialised() {
  static constexpr char kOnePagePdf[] =
      "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
      "2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
      "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 10 10]>>endobj\n"
      "trailer<</Root 1 0 R>>\n%%EOF\n";
  static char bytes[sizeof kOnePagePdf];
  std::copy(std::begin(kOnePagePdf), std::end(kOnePagePdf), bytes);
  static poppler::document* const keeper =
      poppler::document::load_from_raw_data(bytes, static_cast<int>(sizeof kOnePagePdf - 1));
  if (keeper == nullptr) return;
  std::unique_ptr<poppler::page> page(keeper->create_page(0));
  if (page) (void)page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout);
}

void silence_poppler() {
  static std::once_flag once;
  std::call_once(once, [] {
    poppler::set_debug_error_function(&ignore_poppler_message, nullptr);
    keep_poppler_initialised();
  });
}

class PopplerReader final : public PdfReader {
 public:
  explicit PopplerReader(std::string bytes) : bytes_(std::move(bytes)) {}

  // Loads from bytes_ in place: poppler keeps pointing into that buffer.
  Status open() {
    if (bytes_.size() > static_cast<std::size_t>(INT_MAX)) {
      return make_error("PDF document too large to load");
    }
    doc_.reset(
        poppler::document::load_from_raw_data(bytes_.data(), static_cast<int>(bytes_.size())));
    if (!doc_) return make_error("Invalid PDF document: cannot be loaded");
    if (doc_->is_locked()) return make_error("PDF document is encrypted");
    return {};
  }

  std::vector<int> page_numbers() const override {
    std::vector<int> numbers;
    const int count = doc_->pages();
    for (int i = 1; i <= count; ++i) numbers.push_back(i);
    return numbers;
  }

  Result<std::string> page_text(int page_number) const override {
    std::unique_ptr<poppler::page> page(doc_->create_page(page_number - 1));
    if (!page) return make_error("Page " + std::to_string(page_number) + " cannot be read");
    poppler::byte_array utf8 =
        page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
    std::string text = text::to_valid_utf8_lossy(std::string_view(utf8.data(), utf8.size()));
    if (is_undecodable_text(text)) return std::string(kIdentityHMarker);
    return text;
  }

 private:
  const std::string bytes_;  // poppler reads from this buffer for the document's whole life
  std::unique_ptr<poppler::document> doc_;
};

bool is_undecodable(char32_t c) {
  if (c == 0xFFFD) return true;
  return c < 0x20 && c != '\t' && c != '\n' && c != '\f' && c != '\r';
}

}  // namespace

bool is_undecodable_text(std::string_view utf8) {
  std::size_t bad = 0;
  std::size_t counted = 0;
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    const char32_t c = text::next_char(utf8, pos);
    if (is_undecodable(c)) {
      ++bad;
      ++counted;
    } else if (!text::is_white_space(c)) {
      ++counted;
    }
  }
  return bad * 2 > counted;
}

Result<std::unique_ptr<PdfReader>> load_pdf(std::string bytes) {
  silence_poppler();
  auto reader = std::make_unique<PopplerReader>(std::move(bytes));
  if (Status opened = reader->open(); !opened) return opened.error();
  return std::unique_ptr<PdfReader>(std::move(reader));
}

Result<PdfPages> read_pdf_pages(std::string bytes, std::size_t max_pages) {
  Result<std::unique_ptr<PdfReader>> reader = load_pdf(std::move(bytes));
  if (!reader) return reader.error();
  const std::vector<int> numbers = (*reader)->page_numbers();
  PdfPages out;
  out.page_count = numbers.size();
  for (std::size_t i = 0; i < numbers.size() && i < max_pages; ++i) {
    Result<std::string> page = (*reader)->page_text(numbers[i]);
    if (page) out.pages.emplace_back(numbers[i], std::move(*page));
  }
  return out;
}

// Warms poppler up before the reader is confined: its global parameters read their data then.
void prepare_pdf_reader() { silence_poppler(); }

}  // namespace quelvora::extract
