// The environment settings of the OCR programs.
#include "indexer/ocr.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <limits>
#include <optional>
#include <string>

#include "support/test_kit.h"

namespace quelvora::indexer {
namespace {

using test_support::ScopedEnv;

// A setting is one optional "+" and then digits alone, with no spaces. Leading zeros are allowed.
// The maximum itself is accepted, and one more is refused instead of wrapped. nullptr stands for a
// variable that is not set.
TEST(OcrSettings, ParseUnsignedTable) {
  constexpr std::uint64_t k64 = std::numeric_limits<std::uint64_t>::max();
  constexpr std::uint64_t k32 = std::numeric_limits<std::uint32_t>::max();
  struct Case {
    const char* value;
    std::uint64_t max;
    std::optional<std::uint64_t> expected;
  };
  const Case cases[] = {
      {nullptr, k64, std::nullopt},
      {"", k64, std::nullopt},
      {"+", k64, std::nullopt},
      {"++7", k64, std::nullopt},
      {"-1", k64, std::nullopt},
      {"-0", k64, std::nullopt},
      {" 7", k64, std::nullopt},
      {"7 ", k64, std::nullopt},
      {"4 5", k64, std::nullopt},
      {"7a", k64, std::nullopt},
      {"0x10", k64, std::nullopt},
      {"0", k64, 0},
      {"+7", k64, 7},
      {"007", k64, 7},
      {"18446744073709551615", k64, k64},
      {"18446744073709551616", k64, std::nullopt},
      {"99999999999999999999999", k64, std::nullopt},
      {"4294967295", k32, k32},
      {"4294967296", k32, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    EXPECT_EQ(parse_unsigned_setting(c.value, c.max), c.expected);
  }
}

TEST(OcrSettings, DefaultsAndValuesFromTheEnvironment) {
  {
    ScopedEnv pages("OCR_MAX_PAGES", nullptr);
    ScopedEnv dpi("OCR_DPI", nullptr);
    EXPECT_EQ(ocr_max_pages(), 5u);
    EXPECT_EQ(ocr_dpi(), 200u);
  }
  {
    ScopedEnv pages("OCR_MAX_PAGES", "+7");
    ScopedEnv dpi("OCR_DPI", "300");
    EXPECT_EQ(ocr_max_pages(), 7u);
    EXPECT_EQ(ocr_dpi(), 300u);
  }
  {
    // Zero is a value of its own and does not bring back the default of 5. 4294967296 is one past
    // the 32-bit range, so the default of 200 applies. Cut to 32 bits it would have become 0.
    ScopedEnv pages("OCR_MAX_PAGES", "0");
    ScopedEnv dpi("OCR_DPI", "4294967296");
    EXPECT_EQ(ocr_max_pages(), 0u);
    EXPECT_EQ(ocr_dpi(), 200u);
  }
}

// An empty value and spaces are passed on unchanged. The default applies when the variable is
// unset or is not UTF-8, where the byte FF cannot occur.
TEST(OcrSettings, LanguagesAreTakenAsSet) {
  {
    ScopedEnv langs("OCR_LANGS", nullptr);
    EXPECT_EQ(ocr_langs(), "eng");
  }
  {
    ScopedEnv langs("OCR_LANGS", "");
    EXPECT_EQ(ocr_langs(), "");
  }
  {
    ScopedEnv langs("OCR_LANGS", " deu+eng ");
    EXPECT_EQ(ocr_langs(), " deu+eng ");
  }
  {
    ScopedEnv langs("OCR_LANGS", "\xff");
    EXPECT_EQ(ocr_langs(), "eng");
  }
}

// 17592186044415 MB is the largest value whose byte count fits: (2^44 - 1) * 2^20 = 2^64 - 2^20.
// One more would be exactly 2^64 and wrap to a limit of 0, so it becomes the largest 64-bit number
// instead. Values that cannot be read give 30 MB, which is 31457280 bytes.
TEST(OcrSettings, PdfParseLimitSaturatesInBytes) {
  struct Case {
    const char* value;
    std::uint64_t mb;
    std::uint64_t bytes;
  };
  const Case cases[] = {
      {nullptr, 30, 30ull * 1048576},
      {"", 30, 30ull * 1048576},
      {" 45", 30, 30ull * 1048576},
      {"45 MB", 30, 30ull * 1048576},
      {"-1", 30, 30ull * 1048576},
      {"+45", 45, 45ull * 1048576},
      {"0", 0, 0},
      {"17592186044415", 17592186044415ull, 17592186044415ull * 1048576},
      {"17592186044416", 17592186044416ull, std::numeric_limits<std::uint64_t>::max()},
      {"18446744073709551615", std::numeric_limits<std::uint64_t>::max(),
       std::numeric_limits<std::uint64_t>::max()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    ScopedEnv env("PDF_MAX_SIZE_FOR_PARSE_MB", c.value);
    // The megabyte value is returned as set. Only the byte count saturates.
    EXPECT_EQ(pdf_max_size_for_parse_mb(), c.mb);
    EXPECT_EQ(pdf_max_size_for_parse_bytes(), c.bytes);
  }
}

}  // namespace
}  // namespace quelvora::indexer
