/*
 * Drives text extraction from a path and an extension to the final text, the error message and the
 * log lines. Most tests write a fixture into a temporary directory, run it through the fixture
 * class's extract helper with a StubOcr in place of real OCR, then check the text together with
 * the calls the stub recorded. That shows which road a file took: its own text, OCR of the PDF,
 * OCR of images copied out of a DOCX, or refusal. After each fixture test the teardown checks that
 * no temporary copy is left, so a leak fails the test that caused it. One test near the end uses
 * the real OCR engine on a rendered image.
 */
#include "indexer/extract.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "extract/docx_text.h"
#include "indexer/media_ocr.h"
#include "platform/temp_dir.h"
#include "support/docx_fixtures.h"
#include "support/pdf_fixtures.h"
#include "support/test_kit.h"

namespace quelvora::indexer {
namespace {

using namespace quelvora::extract;  // the parsers the confined reader runs

namespace fs = std::filesystem;
using test_support::make_docx;
using test_support::make_zip;
using test_support::ZipEntry;
using test_support::ZipMethod;

// OCR that answers from fixed texts and records what it was asked to read.
struct StubOcr {
  // The arguments are the answers of the two callbacks: images for the first, direct or image for
  // the second, where a non-empty image wins. Tests of PDF fallbacks therefore leave image empty,
  // and tests of image files set it.
  explicit StubOcr(std::string images = "", std::string direct = "", std::string image = "")
      : images_text(std::move(images)),
        direct_text(std::move(direct)),
        image_text(std::move(image)) {}

  std::string images_text, direct_text, image_text;
  // Each entry is "images:" or "tesseract:" followed by the path, in call order, so a test can
  // check both the road taken and the file used.
  std::vector<std::string> calls;
  std::vector<std::string> copies;  // {path, content} of each image handed over, while it exists

  // Both callbacks capture this, so the stub has to outlive the engine it returns.
  OcrEngine engine() {
    return OcrEngine{[this](const std::string& p) {
                       calls.push_back("images:" + p);
                       return images_text;
                     },
                     [this](const std::string& p) {
                       calls.push_back("tesseract:" + p);
                       // The file is read during the call because the extraction removes its copy
                       // afterwards; a later look would find nothing.
                       std::ifstream in(p, std::ios::binary);
                       copies.push_back(p);
                       copies.push_back(std::string(std::istreambuf_iterator<char>(in), {}));
                       return image_text.empty() ? direct_text : image_text;
                     }};
  }
};

class ExtractTest : public ::testing::Test {
 protected:
  // Runs after each test of the fixture, including the failing ones, so copies have to be removed
  // on error paths as well.
  void TearDown() override {
    EXPECT_EQ(leftover_temp_files(), 0) << "temporary copies left behind";
  }

  // The unnamed stream is closed at the end of its statement, so the data is on file before the
  // path is returned.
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
    // googletest allows one stderr capture at a time, so it is closed before returning. A test
    // that captures by itself has to call the extraction directly instead of through this helper.
    const std::string err = ::testing::internal::GetCapturedStderr();
    if (log) *log = err;
    return r;
  }

  static int leftover_temp_files() {
    Result<fs::path> tmp = platform::process_temp_dir();
    // Without a process temporary directory there is no place to look in, which counts as nothing
    // left over.
    if (!tmp) return 0;
    int n = 0;
    for (const auto& e : fs::directory_iterator(*tmp)) {
      // rfind with position 0 matches at the start only, which makes it a prefix test.
      if (e.path().filename().string().rfind("ostrevane_", 0) == 0) ++n;
    }
    return n;
  }

  // Has to stay above dir_, which is initialised from it: members are built in the order of their
  // declaration.
  test_support::TempDir tmp_{"qv-extract"};
  const std::filesystem::path dir_ = tmp_.path();
  // Unset for each test, which may set it; put back after.
  test_support::ScopedEnv pdf_limit_{"PDF_MAX_SIZE_FOR_PARSE_MB", nullptr};
};

// Builds the text of an inclusive range of pages, with a newline after the last one too, which the
// caller has to drop before comparing.
std::string pages_text(int first, int last) {
  std::string out;
  for (int i = first; i <= last; ++i) out += "Page number " + std::to_string(i) + "\n";
  return out;
}

TEST_F(ExtractTest, PdfTextLayers) {
  // Five pages more than the reader takes: the expected text stops at page 20.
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
    ASSERT_OK(r);
    std::string expected = c.text;
    // The extracted text ends without a newline, so the one that pages_text leaves at the end is
    // removed here.
    if (!expected.empty() && expected.back() == '\n') expected.pop_back();
    EXPECT_EQ(*r, expected) << log;
    EXPECT_NE(log.find(c.garbage ? "mostly garbage: true" : "mostly garbage: false"),
              std::string::npos)
        << log;
    // A garbage text layer leads to two calls, images first and then direct, because the default
    // stub answers both with empty text. A readable layer must cause none.
    EXPECT_EQ(ocr.calls.size(), c.garbage ? 2u : 0u);
  }
}

// Needs poppler's CMap data (poppler-data), which a minimal install leaves out.
TEST_F(ExtractTest, JapanesePdfThroughAPredefinedCMap) {
  const std::string words = "\u8acb\u6c42\u66f8\u3068\u5951\u7d04";  // 請求書と契約
  StubOcr ocr;
  std::string log;
  Result<std::string> r =
      extract(write("ja.pdf", test_support::make_cjk_cmap_pdf(words)), "pdf", ocr, &log);
  ASSERT_OK(r);
  // A search instead of an equality check: what is tested is that the characters come through, not
  // the spacing around them.
  EXPECT_NE(r->find(words), std::string::npos) << *r << "\n" << log;
}

TEST_F(ExtractTest, BrokenPdfsFailWithTheReadersMessage) {
  const std::string good = test_support::make_text_pdf({"Some text here"});
  struct Case {
    const char* name;
    std::string data;
  } cases[] = {
      {"empty", ""},
      {"not a pdf", "just some words, no PDF at all"},
      {"truncated header", good.substr(0, 20)},
      {"encrypted", test_support::make_encrypted_pdf()},
      {"garbage bytes", std::string(4096, '\x9c')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StubOcr ocr;
    std::string log;
    // The path is kept because the error line in the log has to name it.
    const std::string path = write("bad.pdf", c.data);
    Result<std::string> r = extract(path, "pdf", ocr, &log);
    ASSERT_FALSE(r) << *r;
    EXPECT_FALSE(r.error().message.empty());
    // The logged message and the returned one must be the same text, so a caller may rely on
    // either.
    EXPECT_NE(log.find("[EXTRACTOR] ERROR extracting from " + path + ": " + r.error().message),
              std::string::npos)
        << log;
    EXPECT_TRUE(ocr.calls.empty());  // a PDF that cannot be loaded gets no OCR
    // Goes from one line start to the next. The program's own lines open with a bracketed tag such
    // as [EXTRACTOR], so another first byte means foreign output.
    for (std::size_t at = 0; at < log.size(); at = log.find('\n', at) + 1) {
      EXPECT_EQ(log[at], '[') << "poppler's own messages reached standard error:\n" << log;
    }
  }
}

TEST_F(ExtractTest, TruncatedPdfStillGivesWhatPopplerRecovers) {
  const std::string good = test_support::make_text_pdf({"Recoverable words"});
  StubOcr ocr;
  // Without its cross-reference table poppler rebuilds the object list from the body.
  Result<std::string> r = extract(write("cut.pdf", good.substr(0, good.find("xref"))), "pdf", ocr);
  // Failing is accepted here, since recovery is up to poppler; but if text does come back, it has
  // to be exactly the page's text.
  if (r) {
    EXPECT_EQ(*r, "Recoverable words");
  }
}

TEST_F(ExtractTest, GarbagePdfOcrFallbacks) {
  // Without a ToUnicode map the glyph codes cannot be turned back into text, so the whole layer
  // counts as garbage and the OCR roads are tried.
  const std::string pdf = test_support::make_identity_h_pdf("abc", false);
  // The lengths lie on both sides of what is accepted: 80 characters from images and 100 from
  // direct OCR are too short, 150 is enough for either. The 300 blanks are refused despite their
  // length, so white space does not count.
  const std::string t80(80, 'a'), t150(150, 'b'), blank(300, ' ');
  struct Case {
    const char* name;
    std::string images, direct, result, line;
  } cases[] = {
      {"images accepted", t150, "", t150, "[PDF] OCR via images succeeded: 150 chars"},
      {"images short, direct accepted", t80, t150, t150,
       "[PDF] Direct Tesseract OCR succeeded: 150 chars"},
      {"both short", t80, std::string(100, 'c'), "",
       "[PDF] OCR methods failed, trying text cleaning"},
      {"blank ocr", blank, blank, "", "[PDF] OCR methods failed, trying text cleaning"},
      {"long ocr cut", std::string(13000, 'z'), "", std::string(12000, 'z'),
       "[PDF] OCR via images succeeded: 13000 chars"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StubOcr ocr(c.images, c.direct, "");
    std::string log;
    Result<std::string> r = extract(write("g.pdf", pdf), "pdf", ocr, &log);
    ASSERT_TRUE(r);
    // For the 13000-character answer the result is cut to 12000, while the log line gives the
    // length before the cut.
    EXPECT_EQ(*r, c.result);
    EXPECT_NE(log.find("[PDF] Garbage ratio: 100.00%, mostly garbage: true"), std::string::npos)
        << log;
    EXPECT_NE(log.find("[PDF] Detected corrupted/encoded PDF, attempting OCR directly"),
              std::string::npos);
    EXPECT_NE(log.find(c.line), std::string::npos) << log;
  }
}

TEST_F(ExtractTest, PdfSizeLimitSendsToOcrUnparsed) {
  const std::string pdf = test_support::make_text_pdf({"Parsed text"});
  // A limit of 0 sends any file with content to OCR, and a leading plus sign is accepted. A
  // leading space, a minus sign or a number above 18446744073709551615, the largest 64-bit value,
  // is no valid limit, so the small file is parsed as if the variable were unset.
  struct Case {
    const char* value;  // nullptr: unset
    bool to_ocr;
    std::string line;
  } cases[] = {
      {nullptr, false, ""},
      {"0", true, "[PDF] File is large (0.0 MB > 0 MB), using OCR fallback"},
      {"+0", true, "MB > 0 MB)"},
      {" 0", false, ""},
      {"-1", false, ""},
      {"99999999999999999999", false, ""},
      {"18446744073709551615", false, ""},  // saturates instead of wrapping to a tiny limit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "unset");
    // Set or unset for each case, so that no value carries over from the case before; the
    // fixture's ScopedEnv puts the outer value back at the end.
    if (c.value)
      ::setenv("PDF_MAX_SIZE_FOR_PARSE_MB", c.value, 1);
    else
      ::unsetenv("PDF_MAX_SIZE_FOR_PARSE_MB");
    StubOcr ocr(std::string(12500, 'o'), "", "");
    std::string log;
    const std::string path = write("s.pdf", pdf);
    Result<std::string> r = extract(path, "pdf", ocr, &log);
    ASSERT_TRUE(r);
    // The OCR road cuts the stub's 12500 characters to 12000; the parsed road returns the page
    // text.
    EXPECT_EQ(*r, c.to_ocr ? std::string(12000, 'o') : "Parsed text");
    // The large-file road asks for OCR via images once, on the original path, and does not go on
    // to the direct call.
    EXPECT_EQ(ocr.calls,
              c.to_ocr ? std::vector<std::string>{"images:" + path} : std::vector<std::string>{});
    if (c.to_ocr) {
      EXPECT_NE(log.find(c.line), std::string::npos) << log;
      // The page count is logged when the PDF is parsed, so its absence shows that the parser was
      // not reached.
      EXPECT_EQ(log.find("[PDF] Found"), std::string::npos);
    }
  }
}

// A page without a text layer is a scan: it is read as the large-PDF road reads it, and a scan
// whose OCR finds nothing keeps the empty text.
TEST_F(ExtractTest, ScannedPdfWithoutTextLayerIsReadByOcr) {
  const std::string path = write("scan.pdf", test_support::make_image_only_pdf());
  // The first answer is long enough to be cut, the second is two bytes of white space. Their sizes
  // also select the expected text below.
  for (const std::string& found : {std::string(13000, 's'), std::string(" \n")}) {
    SCOPED_TRACE(found.size());
    StubOcr ocr(found, "direct", "");
    std::string log;
    Result<std::string> r = extract(path, "pdf", ocr, &log);
    ASSERT_OK(r);
    EXPECT_EQ(*r, found.size() > 2 ? std::string(12000, 's') : "");
    // The stub has "direct" ready, but that callback must stay unused: unlike a garbage layer, a
    // missing one gets the images road alone, even if that finds nothing.
    EXPECT_EQ(ocr.calls, std::vector<std::string>{"images:" + path});
    // A page with no text is not garbage, so the missing layer has to be detected separately.
    EXPECT_NE(log.find("mostly garbage: false"), std::string::npos) << log;
    EXPECT_NE(log.find("[PDF] No text layer found, using OCR fallback"), std::string::npos) << log;
  }
}

TEST_F(ExtractTest, LogLinesOfATextPdf) {
  StubOcr ocr;
  std::string log;
  const std::string path = write("l.pdf", test_support::make_text_pdf({"One", "Two"}));
  ASSERT_TRUE(extract(path, "pdf", ocr, &log));
  // The two page lines stop before their counts, which are left open. The total of 7 is "One", a
  // newline and "Two": 3 + 1 + 3.
  const std::string expected[] = {
      "[EXTRACTOR] Extracting text from: " + path + " (type: pdf)\n",
      "[PDF] Attempting to extract text from PDF: " + path + "\n",
      "[PDF] Found 2 pages\n",
      "[PDF] Page 1: extracted ",
      "[PDF] Page 2: extracted ",
      "[PDF] Garbage ratio: 0.00%, mostly garbage: false\n",
      "[PDF] Total extracted text: 7 chars (after truncation)\n",
      "[EXTRACTOR] Successfully extracted 7 chars from " + path + "\n",
  };
  std::size_t at = 0;
  for (const std::string& line : expected) {
    // Searching on from the end of the last match checks the order as well as the presence of the
    // lines; other lines may stand between them.
    const std::size_t found = log.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << "\nin\n" << log;
    at = found + line.size();
  }
}

TEST_F(ExtractTest, DocxImagesAreCopiedReadAndRemoved) {
  // Far longer than file systems allow for a file name, so the copy can be made only if its name
  // is not taken from the entry.
  const std::string huge_name = "word/media/" + std::string(60000, 'n') + ".png";
  // The first four entries count as media. The folder entry, the one under word/other and the one
  // with a capital W do not, so the prefix is matched with case. The names try a missing
  // extension, a climb out of the folder and an overlong name, and the four compressions are mixed
  // in.
  const std::vector<ZipEntry> media = {
      {"word/media/image1.png", "PNGDATA", ZipMethod::kDeflate},
      {"word/media/picture", "NOEXT", ZipMethod::kZstd},
      {"word/media/../../../../tmp/evil.sh", "EVIL", ZipMethod::kBzip2},
      {huge_name, "HUGE", ZipMethod::kStore},
      {"word/media/", "", ZipMethod::kStore},
      {"word/other/image2.png", "NOT MEDIA", ZipMethod::kStore},
      {"Word/media/image3.png", "WRONG CASE", ZipMethod::kStore},
  };
  StubOcr ocr("", "", "seen text");
  std::string log;
  const std::string path =
      write("m.docx", make_docx(test_support::docx_paragraph({"short"}), media));
  Result<std::string> r = extract(path, "docx", ocr, &log);
  ASSERT_OK(r);
  // The body gives "short \n", then comes a separating newline, then the OCR text of each of the
  // four images with a newline of its own.
  EXPECT_EQ(*r, "short \n\nseen text\nseen text\nseen text\nseen text\n");
  const std::string expected_ext[] = {"png", "img", "sh", "png"};
  const std::string expected_data[] = {"PNGDATA", "NOEXT", "EVIL", "HUGE"};
  // The stub stores two strings for each image, so image i has its path at 2 * i and its content
  // at 2 * i + 1.
  ASSERT_EQ(ocr.copies.size(), 8u);
  Result<fs::path> tmp = platform::process_temp_dir();
  ASSERT_TRUE(tmp);
  for (std::size_t i = 0; i < 4; ++i) {
    const fs::path copy = ocr.copies[2 * i];
    // The copy lies directly in the process's temporary directory, even for the entry whose name
    // climbs upwards.
    EXPECT_EQ(copy.parent_path(), *tmp);
    const std::string name = copy.filename().string();
    EXPECT_EQ(name.rfind("ostrevane_ocr_", 0), 0u) << name;
    // The length is the 14 characters of "ostrevane_ocr_", 36 generated ones, the dot and the
    // extension. Nothing else of the entry name is carried over; an entry without an extension
    // gets "img".
    EXPECT_EQ(name.size(), 14 + 36 + 1 + expected_ext[i].size()) << name;
    EXPECT_EQ(copy.extension().string(), "." + expected_ext[i]);
    EXPECT_EQ(ocr.copies[2 * i + 1], expected_data[i]);
    EXPECT_FALSE(fs::exists(copy));
  }
  EXPECT_FALSE(fs::exists("/tmp/evil.sh"));
  EXPECT_NE(log.find("[DOCX] Text too short (5), attempting to OCR embedded images"),
            std::string::npos);
  // Four times "seen text" and its newline, 10 characters each, makes 40.
  EXPECT_NE(log.find("[DOCX] OCR from embedded images succeeded: 40 chars"), std::string::npos)
      << log;
}

TEST_F(ExtractTest, DocxOcrOnlyBelowFiftyBytes) {
  struct Case {
    std::size_t trimmed_bytes;
    bool ocr;
  } cases[] = {{49, true}, {50, false}, {0, true}};
  // 49 bytes after trimming still trigger OCR and 50 no longer do. The case of 0 uses a table,
  // whose paragraphs the body text leaves out.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trimmed_bytes);
    // One run gives its text and a trailing space that trimming removes.
    const std::string body = c.trimmed_bytes
                                 ? test_support::docx_paragraph({std::string(c.trimmed_bytes, 'w')})
                                 : "<w:tbl><w:tr><w:tc><w:p/></w:tc></w:tr></w:tbl>";
    StubOcr ocr("", "", "from image");
    const std::string path = write("b.docx", make_docx(body, {{"word/media/i.png", "P"}}));
    Result<std::string> r = extract(path, "docx", ocr);
    ASSERT_TRUE(r);
    // The archive holds one image, so OCR of the embedded images means exactly one call.
    EXPECT_EQ(ocr.calls.size(), c.ocr ? 1u : 0u);
    EXPECT_EQ(r->find("from image") != std::string::npos, c.ocr);
  }
}

TEST_F(ExtractTest, DocxMediaOverTheCapIsSkipped) {
  // One MiB of zeros against a cap of 4096 bytes, followed by a small image that must still be
  // read after the first is skipped.
  const std::string docx = make_docx(
      "", {{"word/media/bomb.png", std::string(1 << 20, '\0')}, {"word/media/ok.png", "small"}});
  StubOcr ocr("", "", "text");
  ::testing::internal::CaptureStderr();
  // Calls the media step directly because extract has no way to pass a smaller cap. The first
  // argument feeds entries into the sink, the second reads each copy.
  Result<std::string> r =
      docx_media_ocr([&](MediaSink& sink) { return docx_media_entries(docx, sink, 4096); },
                     ocr.engine().tesseract);
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "text\n");
  // Two strings are one image, so the oversized entry never reached the OCR callback.
  ASSERT_EQ(ocr.copies.size(), 2u);
  EXPECT_EQ(ocr.copies[1], "small");
  EXPECT_NE(log.find("[DOCX] Skipping word/media/bomb.png: more than 4096 bytes when decompressed"),
            std::string::npos)
      << log;
}

TEST_F(ExtractTest, DocxFailuresAndNonArchives) {
  StubOcr ocr;
  // The second archive does hold an image, yet without a document part the extraction fails before
  // any media is read.
  struct Case {
    const char* name;
    std::string data;
  } cases[] = {
      {"not a zip", "plain words"},
      {"no document", make_zip({{"word/media/a.png", "x"}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string log;
    const std::string path = write("f.docx", c.data);
    Result<std::string> r = extract(path, "docx", ocr, &log);
    ASSERT_FALSE(r);
    EXPECT_NE(log.find("[EXTRACTOR] ERROR extracting from " + path + ": " + r.error().message),
              std::string::npos);
  }
  // One stub serves both cases, so a single check after the loop covers them.
  EXPECT_TRUE(ocr.calls.empty());
  // The media step treats bytes that are no archive as having no images and returns empty text;
  // reporting a broken file is left to the body parser.
  Result<std::string> none =
      docx_media_ocr([](MediaSink& sink) { return docx_media_entries("not an archive", sink); },
                     ocr.engine().tesseract);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, "");
}

// Repeats a whole string, since the count constructor of std::string takes single bytes and cannot
// repeat a multi-byte character.
std::string repeat(const std::string& s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST_F(ExtractTest, PlainTextIsStrictUtf8) {
  // The cut counts characters, not bytes: 9000 two-byte characters shrink to 8000, which is 16000
  // bytes. The UTF-16 data is built with an explicit length because its zero bytes would end a
  // plain literal. In the piece-boundary case the two bytes of the last character lie at offsets
  // 65535 and 65536, one on each side of the 64 KiB edge.
  struct Case {
    const char* name;
    std::string data;
    bool ok;
    std::string text;
  } cases[] = {
      {"bom kept", "\xEF\xBB\xBFhello", true, "\xEF\xBB\xBFhello"},
      {"cut at 8000 characters", repeat("\u00e9", 9000), true, repeat("\u00e9", 8000)},
      {"four-byte characters", repeat("\U0001F600", 8001), true, repeat("\U0001F600", 8000)},
      {"nothing trimmed", "  spaced\r\n", true, "  spaced\r\n"},
      {"empty", "", true, ""},
      {"latin-1", "caf\xE9", false, ""},
      {"utf-16", std::string("\xFF\xFEh\0i\0", 6), false, ""},
      {"truncated sequence", "ab\xE2\x82", false, ""},
      {"surrogate", "\xED\xA0\x80", false, ""},
      // Files are checked in 64 KiB pieces: a character across a piece boundary is whole, and a
      // bad byte far past the kept text still fails the file.
      {"character across a piece boundary", std::string(65535, 'a') + "\u00e9", true,
       std::string(8000, 'a')},
      {"bad byte after a megabyte", std::string(1 << 20, 'a') + "\xFF", false, ""},
      {"truncated at the very end", std::string(70000, 'a') + "\xE2\x82", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StubOcr ocr;
    std::string log;
    Result<std::string> r = extract(write("t.txt", c.data), "txt", ocr, &log);
    ASSERT_EQ(r.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(*r, c.text);
    } else {
      // The bad bytes fail the whole file; no valid beginning is returned.
      EXPECT_EQ(r.error().message, "stream did not contain valid UTF-8");
    }
  }
}

TEST_F(ExtractTest, SpecialFilesAreRefusedWithoutWaiting) {
  const std::string fifo = (dir_ / "pipe").string();
  // The pipe has no writer, so an ordinary open for reading would wait forever. The type has to be
  // checked without such an open.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directory(dir_ / "folder.txt");
  struct Case {
    std::string path, ext;
    bool ok;
    std::string message;
  } cases[] = {
      {fifo, "txt", false, "Not a regular file"},
      {fifo, "pdf", false, "Not a regular file"},
      {fifo, "docx", false, "Not a regular file"},
      {fifo, "png", true, ""},
      {(dir_ / "folder.txt").string(), "txt", false, "Not a regular file"},
      {(dir_ / "missing.txt").string(), "txt", false, "No such file or directory (os error 2)"},
      {"/dev/zero", "txt", false, "Not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + c.ext);
    // The stub would answer "x", so OCR text in a result could not pass for the expected empty
    // one.
    StubOcr ocr("x", "x", "x");
    Result<std::string> r = extract(c.path, c.ext, ocr);
    ASSERT_EQ(r.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(*r, "");
    } else {
      EXPECT_EQ(r.error().message, c.message);
    }
    EXPECT_TRUE(ocr.calls.empty());
  }
}

TEST_F(ExtractTest, UnreadableFileFails) {
  const std::string path = write("locked.txt", "secret");
  const std::string open = write("open.txt", "plain");
  ASSERT_EQ(::chmod(path.c_str(), 0), 0);
  // The mode is set explicitly so that the umask cannot close the control file as well.
  ASSERT_EQ(::chmod(open.c_str(), 0644), 0);
  test_support::let_unprivileged_in(dir_);
  // Root reads every file, so the extraction runs as a user the file keeps out.
  const std::string outcome = test_support::run_unprivileged([&]() -> std::string {
    StubOcr ocr;
    // The control: the folder is open to this user, only the mode of the file keeps it out.
    Result<std::string> beside = extract(open, "txt", ocr);
    if (!beside || *beside != "plain") return "the readable file beside it was not read";
    Result<std::string> r = extract(path, "txt", ocr);
    // A successful read comes back with a prefix, so it cannot be mistaken for the expected error
    // message.
    return r ? "extracted: " + *r : r.error().message;
  });
  EXPECT_EQ(outcome, "Permission denied (os error 13)");
}

TEST_F(ExtractTest, OtherExtensionsGiveEmptyText) {
  // The extension argument selects the parser, not the file name, and it is matched with case:
  // "PDF" is not "pdf", so callers have to pass it in lower case.
  for (const char* ext : {"md", "", "doc", "PDF"}) {
    SCOPED_TRACE(ext);
    StubOcr ocr;
    std::string log;
    const std::string path = write("notes.md", "# heading");
    Result<std::string> r = extract(path, ext, ocr, &log);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, "");
    // The whole log is compared, so these two lines are all that may be written and no parser has
    // logged anything.
    EXPECT_EQ(log, "[EXTRACTOR] Extracting text from: " + path + " (type: " + ext +
                       ")\n[EXTRACTOR] Successfully extracted 0 chars from " + path + "\n");
  }
}

TEST_F(ExtractTest, ImageOcrIsCutAndNeverFails) {
  struct Case {
    std::string ocr_text, result, line;
  } cases[] = {
      {std::string(12500, 'q'), std::string(12000, 'q'),
       "[IMAGE-OCR] Successfully extracted 12500 chars from image"},
      {"", "", "[IMAGE-OCR] WARNING: No text extracted from image"},
  };
  // Empty OCR text is a warning in the log, not an error in the result; text above 12000
  // characters is cut, with the full length logged.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    StubOcr ocr("", "", c.ocr_text);
    std::string log;
    const std::string path = write("i.jpg", "JPEG?");
    Result<std::string> r = extract(path, "jpg", ocr, &log);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, c.result);
    EXPECT_NE(log.find("[IMAGE-OCR] Starting OCR on image: " + path), std::string::npos);
    EXPECT_NE(log.find(c.line), std::string::npos) << log;
  }
}

// Renders `text` into a PNG with ImageMagick.
std::string render_png(const fs::path& path, const std::string& text) {
  // Text and path are placed between single quotes for the shell, so neither may contain one.
  const std::string cmd =
      "convert -size 1000x200 xc:white -font DejaVu-Sans -pointsize 64 -fill black "
      "-annotate +30+120 '" +
      text + "' '" + path.string() + "' 2>/dev/null";
  // A failed command gives an empty string, which the caller checks, because its messages are sent
  // to /dev/null.
  if (std::system(cmd.c_str()) != 0) return "";
  return test_support::read_file(path);
}

TEST_F(ExtractTest, RealTesseractReadsImagesAndDocxMedia) {
  const std::string png = render_png(dir_ / "scan.png", "Quelvora invoice");
  ASSERT_FALSE(png.empty()) << "ImageMagick could not render the fixture";
  // Called without an engine argument, so the default OCR runs instead of the stub.
  Result<std::string> image = extract_text((dir_ / "scan.png").string(), "png");
  ASSERT_TRUE(image);
  // Looks for one word of the two, which leaves room for small differences in how the rest is
  // recognised.
  EXPECT_NE(image->find("invoice"), std::string::npos) << *image;

  const std::string docx = write("scan.docx", make_docx("", {{"word/media/image1.png", png}}));
  Result<std::string> from_docx = extract_text(docx, "docx");
  ASSERT_TRUE(from_docx);
  EXPECT_EQ(from_docx->rfind("\n", 0), 0u);  // the empty body text, "\n", then the OCR text
  EXPECT_NE(from_docx->find("invoice"), std::string::npos) << *from_docx;

  // Bytes that are no image make the real engine find nothing, and this too is a success with
  // empty text.
  Result<std::string> not_image = extract_text(write("fake.png", "not an image at all"), "png");
  ASSERT_TRUE(not_image);
  EXPECT_EQ(*not_image, "");
}

}  // namespace
}  // namespace quelvora::indexer
