/*
 * Checks the small steps around text extraction, each with its own table and without opening a
 * document. They cover judging whether PDF text is garbage, cleaning its lines, spotting text that
 * could not be decoded, choosing the extension for a copied media file and filling the
 * ExtractionData record from a result or an error.
 */
#include <gtest/gtest.h>

#include <string>

#include "extract/docx_text.h"
#include "extract/pdf_text.h"
#include "indexer/extract.h"

namespace quelvora::indexer {
namespace {

using namespace quelvora::extract;  // the parsers the confined reader runs

// Repeats a whole string, which the count constructor of std::string cannot do for characters of
// more than one byte.
std::string repeat(const std::string& s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// The ratio is the number of "Identity-H" occurrences divided by the number of whole 20-byte
// units, with at least one unit. 10 + 170 bytes make 9 units, so 1/9 is above the threshold. 24 +
// 10000 bytes make 501 units because the remainder is dropped.
TEST(GarbageTest, RatioAndMarker) {
  struct Case {
    std::string text;
    double ratio;
    bool garbage;
  } cases[] = {
      {"", 0.0, false},
      {"Identity-H", 1.0, true},  // fewer than 20 bytes count as one unit
      {std::string(kIdentityHMarker) + "\n", 1.0, true},
      // 1 occurrence in 200 bytes: 1 / 10 = 0.1 is not above the threshold.
      {"Identity-H" + std::string(190, 'x'), 0.1, false},
      {"Identity-H" + std::string(170, 'x'), 1.0 / 9.0, true},
      // The full marker alone decides, however long the rest.
      {"Identity-H Unimplemented" + std::string(10000, 'x'), 1.0 / 501.0, true},
      {"Identity-HIdentity-H" + std::string(380, 'x'), 0.1, false},  // non-overlapping: 2 / 20
      {"plain text of a page", 0.0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    const double ratio = garbage_ratio(c.text);
    EXPECT_DOUBLE_EQ(ratio, c.ratio);
    // is_garbage takes the ratio from its caller, so it must be the one computed from this same
    // text.
    EXPECT_EQ(is_garbage(c.text, ratio), c.garbage);
  }
}

// Either word of the marker is enough to drop a line: "x Identity-H y" and "Unimplemented feature"
// both go. The lines left are joined by single line feeds, without one at the end.
TEST(CleanPdfLines, DropsMarkerAndBlankLines) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"a\nb\n", "a\nb"},
      {"a\r\nb\r\n", "a\nb"},
      {"  keep  \n\t\n \n", "  keep  "},  // kept lines are not trimmed
      {"a\n?Identity-H Unimplemented?\nb", "a\nb"},
      {"x Identity-H y\nUnimplemented feature\nz", "z"},
      {"last line without break", "last line without break"},
      {"a\r", "a\r"},  // a carriage return belongs to a break only before a line feed
      {"\u00a0\u3000\nword", "word"},  // Unicode white space counts as blank
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(clean_pdf_lines(c.in), c.out);
  }
}

// Spaces are not counted: four controls beside "ab" are 4 of 6 and dominate, while two are 2 of 4
// and do not. The space before "ab" also ends the hex escape, since a and b are hex digits and
// would otherwise be read as part of it.
TEST(UndecodableText, DominatedByControlsOrReplacement) {
  struct Case {
    std::string text;
    bool undecodable;
  } cases[] = {
      {"", false},
      {"Hello world\n\f\t\r", false},
      {"\x01\x02\x03\x04 ab", true},
      {"\x01\x02 abc", false},  // 2 of 5 visible characters
      {"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD x", true},
      {"\x01\x02 ab", false},  // exactly half is not dominance
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(is_undecodable_text(c.text), c.undecodable);
  }
}

// Only what follows the last dot of the last path component is considered. A name that is all
// extension, an empty extension, one over 16 characters or one with other signs in it gives "img",
// so no separator or shell sign from the archive gets through.
TEST(MediaCopyExtension, OnlyPlainExtensionsReachThePath) {
  struct Case {
    std::string name, ext;
  } cases[] = {
      {"word/media/image1.png", "png"},
      {"word/media/Image1.JPEG", "JPEG"},  // as written, not lower-cased
      {"word/media/picture", "img"},
      {"word/media/.png", "img"},
      {"word/media/a.", "img"},
      {"word/media/a.tar.gz", "gz"},
      {"word/media/../../etc/passwd", "img"},
      {"word/media/x.png/../y", "img"},
      {"word/media/a.p\\ng", "img"},
      {"word/media/a.png;rm -rf ~", "img"},
      {"word/media/a." + std::string(17, 'x'), "img"},
      {"word/media/a." + std::string(16, 'x'), std::string(16, 'x')},
      {"word/media/a.\xFF\xFE", "img"},
      {"word/media/a.\xD0\xBF\xD0\xBD\xD0\xB3", "img"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(media_copy_extension(c.name), c.ext);
  }
}

// The length counts bytes and the preview counts characters: 250 accented letters are 500 bytes,
// and the preview keeps 200 of them, which is 400 bytes. ocr_success tells whether there is any
// text, even where OCR was not used, as in the "pdf" row.
TEST(ExtractionDataRecord, SuccessAndFailureForms) {
  const std::string long_text = repeat("\u00e9", 250);  // two bytes per character
  struct Case {
    std::string ext;
    Result<std::string> text;
    std::size_t length;
    std::string preview;
    bool ocr_used, ocr_success;
    std::uint64_t time_ms;
  } cases[] = {
      {"pdf", std::string("abc"), 3, "abc", false, true, 42},
      {"docx", long_text, 500, repeat("\u00e9", 200), false, true, 42},
      {"jpg", std::string(), 0, "", true, false, 42},
      {"png", std::string("seen"), 4, "seen", true, true, 42},
      {"md", std::string(), 0, "", false, false, 42},
      {"txt", make_error("stream did not contain valid UTF-8"), 0, "", false, false, 0},
      {"jpeg", make_error("x"), 0, "", false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ext);
    // Every row passes 42 ms, but a failed extraction records 0 and, even for a picture, no use of
    // OCR.
    const ExtractionData d = make_extraction_data(c.ext, c.text, 42);
    EXPECT_EQ(d.method_used, c.ext);
    EXPECT_EQ(d.text_length, c.length);
    EXPECT_EQ(d.text_preview, c.preview);
    EXPECT_EQ(d.ocr_used, c.ocr_used);
    EXPECT_EQ(d.ocr_success, c.ocr_success);
    EXPECT_EQ(d.extraction_time_ms, c.time_ms);
    EXPECT_FALSE(d.garbage_detected);
    EXPECT_EQ(d.garbage_ratio, 0.0);
  }
}

}  // namespace
}  // namespace quelvora::indexer
