/*
 * Builds the first bytes of PNG, JPEG, GIF and BMP files by hand, writes them to a temporary file
 * and checks whether picture_too_large refuses the declared size. The pictures hold no real image
 * data, so the answer has to come from the header.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "indexer/ocr.h"
#include "support/test_kit.h"

namespace quelvora::indexer {
namespace {

namespace fs = std::filesystem;

// PNG and JPEG store numbers with the high byte first, GIF and BMP with the low byte first. The
// char casts keep the low 8 bits and are needed because a braced list does not allow narrowing.
std::string be32(std::uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }
std::string be16(std::uint32_t v) { return {char(v >> 8), char(v)}; }
std::string le16(std::uint32_t v) { return {char(v), char(v >> 8)}; }
std::string le32(std::uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }

std::string png(std::uint32_t w, std::uint32_t h) {
  // The strings get explicit lengths because a literal alone would end at its first zero byte. The
  // header's length of 13 is the width, the height and five more bytes.
  return std::string("\x89PNG\r\n\x1a\n", 8) + be32(13) + "IHDR" + be32(w) + be32(h) +
         std::string("\x08\x02\x00\x00\x00", 5) + std::string(64, '\0');
}
// An APP0 segment before the frame header, as real files have.
std::string jpeg(std::uint32_t w, std::uint32_t h, char sof = '\xC0') {
  // The segment length of 16 counts its own two bytes and the 14 after them. In the frame header
  // the height comes before the width.
  return std::string("\xFF\xD8", 2) + "\xFF\xE0" + be16(16) +
         std::string("JFIF\0\1\1\0\0\1\0\1\0\0", 14) + "\xFF" + std::string(1, sof) + be16(17) +
         "\x08" + be16(h) + be16(w) + std::string(16, '\0');
}
std::string gif(std::uint32_t w, std::uint32_t h) {
  return "GIF89a" + le16(w) + le16(h) + std::string(16, '\0');
}
// The height is signed. -20000 is stored as 4294947296, and the reader has to treat it as 20000
// rows.
std::string bmp(std::uint32_t w, std::int32_t h) {
  return "BM" + std::string(16, '\0') + le32(w) + le32(static_cast<std::uint32_t>(h)) +
         std::string(16, '\0');
}

// 10000 x 10000, or 100 million pixels, is still accepted. A JPEG that ends before its frame
// header declares no size and is not refused.
TEST(PictureSize, HeadersOverTheLimitAreRefused) {
  const test_support::TempDir tmp("qv-pixels");
  const fs::path dir = tmp.path();
  struct Case {
    const char* name;
    std::string bytes;
    bool too_large;
  } cases[] = {
      {"small png", png(800, 600), false},
      {"png at the limit", png(10000, 10000), false},
      {"png bomb 30000x30000", png(30000, 30000), true},
      {"png 4 billion wide", png(0xFFFFFFFFu, 2), true},
      {"small jpeg", jpeg(640, 480), false},
      {"jpeg bomb", jpeg(65535, 65535), true},
      {"progressive jpeg bomb", jpeg(20000, 20000, '\xC2'), true},
      {"gif", gif(320, 200), false},
      {"gif near its maximum", gif(65535, 65535), true},
      {"bmp", bmp(1024, 768), false},
      {"bottom-up bmp bomb", bmp(20000, -20000), true},
      {"truncated jpeg", std::string("\xFF\xD8\xFF\xE0", 4), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir / "picture";
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before it is checked. Truncation removes what the previous row wrote.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << c.bytes;
    EXPECT_EQ(picture_too_large(file.string()), c.too_large);
  }
}

}  // namespace
}  // namespace quelvora::indexer
