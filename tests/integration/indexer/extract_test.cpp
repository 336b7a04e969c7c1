#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "indexer/docx_text.h"
#include "indexer/extract.h"
#include "platform/temp_dir.h"
#include "support/docx_fixtures.h"
#include "support/pdf_fixtures.h"

namespace quelvora::indexer {
namespace {

namespace fs = std::filesystem;
using test_support::make_docx;
using test_support::make_zip;
using test_support::ZipEntry;
using test_support::ZipMethod;

// OCR that answers from fixed texts and records what it was asked to read.
struct StubOcr {
  std::string images_text, direct_text, image_text;
  std::vector<std::string> calls;
  std::vector<std::string> copies;  // {path, content} of each image handed over, while it exists

  OcrEngine engine() {
    return OcrEngine{[this](const std::string& p) {
                       calls.push_back("images:" + p);
                       return images_text;
                     },
                     [this](const std::string& p) {
                       calls.push_back("tesseract:" + p);
                       std::ifstream in(p, std::ios::binary);
                       copies.push_back(p);
                       copies.push_back(std::string(std::istreambuf_iterator<char>(in), {}));
                       return image_text.empty() ? direct_text : image_text;
                     }};
  }
};

class ExtractTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "qv-extract-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    ::unsetenv("PDF_MAX_SIZE_FOR_PARSE_MB");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
    ::unsetenv("PDF_MAX_SIZE_FOR_PARSE_MB");
    EXPECT_EQ(leftover_temp_files(), 0) << "temporary copies left behind";
  }

  std::string write(const std::string& name, const std::string& data) {
    const fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << data;
    return p.string();
  }

  // Runs extraction with stderr captured into `log`.
  Result<std::string> extract(const std::string& path, const std::string& ext, StubOcr& ocr,
                              std::string* log = nullptr) {
    ::testing::internal::CaptureStderr();
    Result<std::string> r = extract_text(path, ext, ocr.engine());
    const std::string err = ::testing::internal::GetCapturedStderr();
    if (log) *log = err;
    return r;
  }

  static int leftover_temp_files() {
    Result<fs::path> tmp = platform::process_temp_dir();
    if (!tmp) return 0;
    int n = 0;
    for (const auto& e : fs::directory_iterator(*tmp)) {
      if (e.path().filename().string().rfind("ostrevane_", 0) == 0) ++n;
    }
    return n;
  }

  fs::path dir_;
};

std::string pages_text(int first, int last) {
  std::string out;
  for (int i = first; i <= last; ++i) out += "Page number " + std::to_string(i) + "\n";
  return out;
}

TEST_F(ExtractTest, PdfTextLayers) {
  std::vector<std::string> pages25;
  for (int i = 1; i <= 25; ++i) pages25.push_back("Page number " + std::to_string(i));
  struct Case {
    const char* name;
    std::string pdf;
    std::string text;
    bool garbage;
  } cases[] = {
      {"two lines", test_support::make_text_pdf({"Invoice 2024\nTotal due 42 EUR"}),
       "Invoice 2024\nTotal due 42 EUR", false},
      {"25 pages read to 20", test_support::make_text_pdf(pages25), pages_text(1, 20), false},
      {"identity-h with tounicode", test_support::make_identity_h_pdf("hello world", true),
       "helloworld", false},
      {"identity-h without tounicode", test_support::make_identity_h_pdf("hello world", false), "",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StubOcr ocr;
    std::string log;
    Result<std::string> r = extract(write("doc.pdf", c.pdf), "pdf", ocr, &log);
    ASSERT_TRUE(r) << r.error().message;
    std::string expected = c.text;
    if (!expected.empty() && expected.back() == '\n') expected.pop_back();
    EXPECT_EQ(*r, expected) << log;
    EXPECT_NE(log.find(c.garbage ? "mostly garbage: true" : "mostly garbage: false"),
              std::string::npos)
        << log;
    EXPECT_EQ(ocr.calls.size(), c.garbage ? 2u : 0u);
  }
}

}  // namespace
}  // namespace quelvora::indexer
