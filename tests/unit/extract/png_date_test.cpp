/*
 * Builds small PNG files in memory and checks which EXIF DateTimeOriginal png_exif_date_time finds
 * in them. The helpers build on each other: tiff lays out the EXIF bytes, exif fills in typical
 * tags, raw_profile turns such bytes into the hex text found in text chunks, and chunk and png
 * wrap the result into a file. The tests cover files with a date, files without one, damaged
 * files, and the limits on reading. A missing date and a damaged file both give nullopt.
 */
#include "extract/png_date.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quelvora::extract {
namespace {

using namespace std::string_literals;

constexpr std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);
// 8 bytes of signature, then 4 of length, 4 of type, 13 of data and 4 of CRC make 33. Tests cut
// and splice files at this point.
constexpr std::size_t kIhdrEnd = 33;  // signature and IHDR chunk

// The CRC that PNG uses, one bit at a time. 0 - (crc & 1) is all ones when the low bit is set and
// zero otherwise, so the polynomial is mixed in only for a set bit.
std::uint32_t crc32(std::string_view bytes) {
  std::uint32_t crc = 0xffffffff;
  for (unsigned char b : bytes) {
    crc ^= b;
    for (int i = 0; i < 8; ++i) crc = (crc >> 1) ^ (0xedb88320 & (0 - (crc & 1)));
  }
  return ~crc;
}

std::string big_endian(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

// The length counts the data alone while the CRC covers type and data, so an empty chunk is 12
// bytes long.
std::string chunk(std::string_view type, std::string_view data) {
  const std::string body = std::string(type) + std::string(data);
  return big_endian(static_cast<std::uint32_t>(data.size())) + body + big_endian(crc32(body));
}

std::string exif_chunk(std::string_view tiff) { return chunk("eXIf", tiff); }

// A 1x1 grey picture whose IDAT is one stored deflate block; `before` and `after` are chunks
// placed either side of it.
std::string png(std::string_view before, std::string_view after = "") {
  // The s suffix keeps the zero bytes, at which a string made from a plain literal would end.
  const std::string ihdr = "\0\0\0\1\0\0\0\1\x08\0\0\0\0"s;
  // A zlib header (78 01), a final stored block of length 2 with its complement fd ff, the bytes
  // 00 00 for row filter and pixel, and the Adler-32 sum 00 02 00 01.
  const std::string idat = "\x78\x01\x01\x02\x00\xfd\xff\x00\x00\x00\x02\x00\x01"s;
  return std::string(kSignature) + chunk("IHDR", ihdr) + std::string(before) + chunk("IDAT", idat) +
         std::string(after) + chunk("IEND", "");
}

enum class Order { kLittle, kBig };

// One IFD entry. An ASCII `text` sits in the value field up to 4 bytes, else after the IFDs;
// without one, `number` is the value field.
struct Tag {
  std::uint16_t tag;
  std::uint16_t type;
  std::uint32_t count;
  std::uint32_t number = 0;
  std::string text = {};
};

constexpr std::uint32_t kToExifIfd = 0xffffffff;  // `number` stand-in for the Exif IFD's offset
constexpr std::uint16_t kAscii = 2;
constexpr std::uint16_t kLong = 4;
constexpr std::uint16_t kUndefined = 7;
constexpr std::uint16_t kIfd = 13;
const std::string kDate = "2021:03:04 05:06:07\0"s;

// By default tiff fills in the real offset; damaged cases pass one of their own.
Tag exif_pointer(std::uint32_t at = kToExifIfd) { return {0x8769, kLong, 1, at}; }
// The count is the full length of the text, so a terminating NUL counts only if the caller
// includes it, as kDate does.
Tag ascii(std::uint16_t tag, const std::string& text) {
  return {tag, kAscii, static_cast<std::uint32_t>(text.size()), 0, text};
}
Tag date_time_original(const std::string& text) { return ascii(0x9003, text); }
Tag make() { return ascii(0x010f, "Quelvora\0"s); }
Tag exif_version() { return {0x9000, kUndefined, 4, 0x32333230}; }

// Header, IFD0 at 8, the Exif IFD (when it has tags) right after it, then the long values.
std::string tiff(Order order, const std::vector<Tag>& ifd0, const std::vector<Tag>& exif_ifd) {
  // The byte-order mark and the magic number 42 in that order. The offset of IFD0 is added further
  // down and completes the 8-byte header.
  std::string out = order == Order::kLittle ? "II*\0"s : "MM\0*"s;
  // Writes the low bytes of v in the chosen order: 0x0102 in two bytes is 02 01 little-endian and
  // 01 02 big-endian.
  auto put = [&](std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) {
      const int shift = 8 * (order == Order::kLittle ? i : bytes - 1 - i);
      out += static_cast<char>(v >> shift);
    }
  };
  // A 2-byte entry count, 12 bytes per entry and a 4-byte offset to the next IFD, so two tags take
  // 30 bytes.
  auto ifd_bytes = [](std::size_t n) { return static_cast<std::uint32_t>(2 + 12 * n + 4); };
  // Offsets are worked out before anything is written, as entries refer to places further on. With
  // two tags in each IFD, as exif builds them, the Exif IFD starts at 8 + 30 = 38 and the long
  // values at 68.
  const std::uint32_t exif_at = 8 + ifd_bytes(ifd0.size());
  const std::uint32_t values_at = exif_at + (exif_ifd.empty() ? 0 : ifd_bytes(exif_ifd.size()));
  std::string values;
  auto write_ifd = [&](const std::vector<Tag>& tags) {
    put(tags.size(), 2);
    for (const Tag& t : tags) {
      put(t.tag, 2);
      put(t.type, 2);
      put(t.count, 4);
      if (t.text.empty()) {
        put(t.number == kToExifIfd ? exif_at : t.number, 4);
      } else if (t.text.size() <= 4) {
        // The value field is 4 bytes wide whatever it holds, so short text is filled up with zeros
        // to keep the next entry in place.
        out += t.text + std::string(4 - t.text.size(), '\0');
      } else {
        // Taken before the text is added, so it is the offset of the text's first byte from the
        // start of the TIFF. In exif the 9 bytes of make sit at 68 and the date at 77.
        put(values_at + values.size(), 4);
        values += t.text;
      }
    }
    put(0, 4);
  };
  put(8, 4);
  write_ifd(ifd0);
  if (!exif_ifd.empty()) write_ifd(exif_ifd);
  return out + values;
}

std::string exif(Order order, const std::string& date = kDate) {
  return tiff(order, {make(), exif_pointer()}, {exif_version(), date_time_original(date)});
}

std::string deflated(std::string_view text) {
  // compressBound gives the most room the result can need; compress then sets size to what it
  // used, and the string is cut to that.
  uLongf size = compressBound(text.size());
  std::string out(size, '\0');
  compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(text.data()),
           text.size());
  out.resize(size);
  return out;
}

// As ImageMagick writes it: "\n" name "\n" the length in 8 columns "\n", hex lines of 72 digits.
std::string raw_profile(std::string_view bytes, const char* name = "exif",
                        std::size_t stated = std::string::npos) {
  char length[32];
  // stated lets a case claim a wrong length; by default the true one is written. It counts bytes,
  // not hex digits.
  std::snprintf(length, sizeof length, "\n%s\n%8zu\n", name,
                stated == std::string::npos ? bytes.size() : stated);
  std::string out = length;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    out += "0123456789abcdef"[b >> 4];
    out += "0123456789abcdef"[b & 15];
    // 36 bytes make the 72 digits of a line. The newline after the loop comes on top, so a length
    // divisible by 36 ends in two.
    if (i % 36 == 35) out += '\n';
  }
  return out + "\n";
}

std::string raw_exif(const std::string& date = kDate) {
  return "Exif\0\0"s + exif(Order::kBig, date);
}
// The keyword comes with its closing NUL, so the chunk builders add none. For exif it is 17 + 4 +
// 1 = 22 bytes.
std::string key(const char* name = "exif") { return "Raw profile type "s + name + '\0'; }
std::string text_chunk(std::string_view text, const std::string& keyword = key()) {
  return chunk("tEXt", keyword + std::string(text));
}
std::string ztxt(std::string_view text, const std::string& keyword = key(), char method = 0) {
  return chunk("zTXt", keyword + method + deflated(text));
}
std::string itxt(std::string_view text, char flag, char method = 0) {
  // Compressed only when the flag says so. In the body, en is the language tag, and the second NUL
  // ends an empty translated keyword.
  const std::string body = flag == 0 ? std::string(text) : deflated(text);
  return chunk("iTXt", key() + flag + method + "en\0\0"s + body);
}

// A raw profile whose trailing newlines bring its text to `size` bytes.
std::string padded_text(std::size_t size) {
  // size must not be below the length of this text, or the subtraction wraps around. Newlines
  // after the digits add nothing to the profile's bytes.
  const std::string text = raw_profile(raw_exif());
  return text + std::string(size - text.size(), '\n');
}

std::string patched(std::string s, std::size_t at, std::string_view bytes) {
  s.replace(at, bytes.size(), bytes);
  return s;
}

struct FileCase {
  const char* name;
  std::string bytes;
  std::optional<std::string> expected;
};

void expect_cases(const std::vector<FileCase>& cases) {
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(png_exif_date_time(c.bytes), c.expected);
  }
}

TEST(PngExifDateTime, FindsDateTimeOriginal) {
  const std::string date = "2021:03:04 05:06:07";
  // 8x8 white, as ImageMagick 6.9 writes it with -strip.
  const std::string magick =
      "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x08\x00\x00"
      "\x00\x08\x01\x00\x00\x00\x00\xec\x74\x83\x26\x00\x00\x00\x0c\x49\x44\x41\x54\x08\xd7\x63"
      "\xf8\xcf\x80\x02\x01\x3f\xd0\x07\xf9\x88\xf3\x85\x52\x00\x00\x00\x00\x49\x45\x4e\x44\xae"
      "\x42\x60\x82"s;
  const std::string big = exif(Order::kBig);
  // The zeros lie behind the last value, so the TIFF offsets stay right while the chunk data is
  // exactly as long as the cap allows.
  const std::string at_cap = big + std::string(kMaxExifChunkBytes - big.size(), '\0');
  // The Exif IFD claims 65535 entries; those that fit before the end are still read.
  const std::string overstated =
      patched(tiff(Order::kLittle, {exif_pointer()}, {date_time_original(kDate)}), 26, "\xff\xff");
  // The chunk ImageMagick 6.9.11 writes for `-profile APP1:exif.bin`, `exif.bin` holding "Exif\0\0"
  // and a TIFF dated 2018:04:05 06:07:08 (for a JPEG's EXIF this version writes eXIf).
  const std::string magick_app1 =
      "\x00\x00\x00\x70\x7a\x54\x58\x74\x52\x61\x77\x20\x70\x72\x6f\x66\x69\x6c\x65\x20\x74\x79"
      "\x70\x65\x20\x61\x70\x70\x31\x00\x00\x08\x99\x35\x4d\xc9\x0d\xc0\x30\x08\xfb\x33\x45\x47"
      "\xe0\x0a\x90\x71\xa2\x76\x80\xec\xff\x2a\xa5\xc4\x12\x3e\xc0\x12\xb0\xf6\x26\xb8\x0a\x8e"
      "\xa0\xc3\xc3\xa6\x19\x26\xf4\xd1\x07\x91\x17\xfe\x88\x1c\x0a\xb7\xf9\x9d\x7a\x47\x2d\xa7"
      "\x53\x21\x0b\x02\x69\xb8\x73\x97\xf9\x3e\x0d\x61\x41\x21\x09\x59\xa9\x5a\x3c\x18\x93\xad"
      "\xbc\x17\xe7\x3b\x78\x01\xb8\x1b\x1f\xae\x05\x8d\x29\xb7"s;
  const std::string old = "1999:01:01 00:00:00";
  // An eXIf chunk wins over a raw profile even if it comes later in the file, so the search cannot
  // stop at the first profile. A raw profile still counts when the eXIf chunk holds no date. Text
  // of up to 4 bytes is read from the entry itself, and 2021 shows that the result need not be a
  // full date.
  expect_cases({
      {"little-endian before IDAT", png(exif_chunk(exif(Order::kLittle))), date},
      {"big-endian after IDAT", png("", exif_chunk(big)), date},
      {"Exif prefix", png(exif_chunk("Exif\0\0"s + exif(Order::kLittle))), date},
      {"ImageMagick's file", magick.substr(0, kIhdrEnd) + exif_chunk(big) + magick.substr(kIhdrEnd),
       date},
      {"padding dropped", png(exif_chunk(exif(Order::kBig, date + "  \0\0"s))), date},
      {"text ends at its NUL", png(exif_chunk(exif(Order::kBig, kDate + "junk"))), date},
      {"value in the entry", png(exif_chunk(exif(Order::kLittle, "2021"))), "2021"},
      {"pointer typed IFD",
       png(exif_chunk(
           tiff(Order::kBig, {{0x8769, kIfd, 1, kToExifIfd}}, {date_time_original(kDate)}))),
       date},
      {"first eXIf wins",
       png(exif_chunk(big), exif_chunk(exif(Order::kBig, "1999:01:01 00:00:00"))), date},
      {"chunk at the size cap", png(exif_chunk(at_cap)), date},
      {"entry count past the end", png(exif_chunk(overstated)), date},
      {"zTXt raw profile after IDAT", png("", ztxt(raw_profile(raw_exif()))), date},
      {"tEXt raw profile", png(text_chunk(raw_profile(raw_exif()))), date},
      {"iTXt raw profile", png(itxt(raw_profile(raw_exif()), 0)), date},
      {"iTXt raw profile compressed", png("", itxt(raw_profile(raw_exif()), 1)), date},
      {"APP1 raw profile", png(ztxt(raw_profile(raw_exif(), "APP1"), key("APP1"))), date},
      {"ImageMagick's raw profile", png(magick_app1), "2018:04:05 06:07:08"},
      {"raw profile chunk at the size cap",
       png(text_chunk(
           raw_profile(raw_exif()) +
           std::string(kMaxRawProfileChunkBytes - key().size() - raw_profile(raw_exif()).size(),
                       '\n'))),
       date},
      {"raw profile inflated to the cap", png(ztxt(padded_text(kMaxRawProfileTextBytes))), date},
      {"eXIf wins over a raw profile", png(ztxt(raw_profile(raw_exif(old))), exif_chunk(big)),
       date},
      {"eXIf without a date, then a raw profile",
       png(exif_chunk(tiff(Order::kLittle, {make()}, {})), ztxt(raw_profile(raw_exif()))), date},
  });
}

TEST(PngExifDateTime, NothingWithoutDateTimeOriginal) {
  // Given to DateTime (0x0132) and DateTimeDigitized (0x9004), neither of which may stand in for
  // DateTimeOriginal (0x9003).
  const std::string modified = "2022:01:01 10:00:00\0"s;
  // Only the first eXIf chunk and the first raw profile count, so one without a date hides a good
  // one of the same kind behind it. Chunks after IEND do not count either, and text that is empty
  // or all blanks is no date.
  expect_cases({
      {"no eXIf", png(chunk("tEXt", "Comment\0hello"s)), std::nullopt},
      {"no Exif IFD pointer",
       png(exif_chunk(tiff(Order::kLittle, {make(), ascii(0x0132, modified)}, {}))), std::nullopt},
      {"only DateTime and DateTimeDigitized",
       png(exif_chunk(tiff(Order::kBig, {ascii(0x0132, modified), exif_pointer()},
                           {exif_version(), ascii(0x9004, modified)}))),
       std::nullopt},
      {"not ASCII",
       png(exif_chunk(tiff(Order::kLittle, {exif_pointer()}, {{0x9003, kLong, 1, 20210304}}))),
       std::nullopt},
      {"empty text", png(exif_chunk(exif(Order::kLittle, "\0"s))), std::nullopt},
      {"blank text", png(exif_chunk(exif(Order::kLittle, "      \0"s))), std::nullopt},
      {"empty eXIf", png(exif_chunk("")), std::nullopt},
      {"first eXIf has none",
       png(exif_chunk(tiff(Order::kLittle, {make()}, {})), exif_chunk(exif(Order::kLittle))),
       std::nullopt},
      {"eXIf after IEND", png("") + exif_chunk(exif(Order::kLittle)), std::nullopt},
      {"raw profile of another kind", png(ztxt(raw_profile(raw_exif(), "iptc"), key("iptc"))),
       std::nullopt},
      {"raw profile without Exif IFD",
       png(ztxt(raw_profile("Exif\0\0"s + tiff(Order::kBig, {make()}, {})))), std::nullopt},
      {"first raw profile has none",
       png(text_chunk(raw_profile(tiff(Order::kBig, {make()}, {}))), ztxt(raw_profile(raw_exif()))),
       std::nullopt},
      {"raw profile after IEND", png("") + ztxt(raw_profile(raw_exif())), std::nullopt},
  });
}

TEST(PngExifDateTime, DamagedBytesGiveNothing) {
  const std::string good = png(exif_chunk(exif(Order::kLittle)));
  const std::string le = exif(Order::kLittle);
  // The 16 spare bytes let a case cut the file right after the 97 bytes of TIFF: the date is
  // complete, yet the chunk announces 113 bytes.
  const std::string padded = png(exif_chunk(le + std::string(16, '\0')));
  // With one tag in IFD0 the Exif IFD starts at 8 + 18 = 26, where its entry count is set to
  // 65535. No date is among the entries that fit.
  const std::string overstated =
      patched(tiff(Order::kLittle, {exif_pointer()}, {exif_version()}), 26, "\xff\xff");
  // The digits start at index 15, after the name line and the length line, so a patch at 20 hits
  // the sixth digit. The profile is 6 + 97 = 103 bytes, which leaves the last line part full and
  // the text ending in a digit and one newline; dropping those two characters leaves an odd number
  // of digits.
  const std::string hex = raw_profile(raw_exif());
  // Finds the stated length inside hex, so that a case can cut off everything up to its end and
  // leave digits with no length before them.
  const std::string size = std::to_string(raw_exif().size());
  expect_cases({
      {"empty", "", std::nullopt},
      {"JPEG", "\xff\xd8\xff\xe0\0\x10JFIF\0"s, std::nullopt},
      {"signature cut short", good.substr(0, 5), std::nullopt},
      {"signature wrong", patched(good, 1, "png"), std::nullopt},
      // The date is all there, but the chunk is not.
      {"cut inside the eXIf chunk", padded.substr(0, kIhdrEnd + 8 + le.size()), std::nullopt},
      {"cut inside a chunk header", good.substr(0, kIhdrEnd + 6), std::nullopt},
      {"eXIf over the size cap", png(exif_chunk(le + std::string(kMaxExifChunkBytes, '\0'))),
       std::nullopt},
      {"byte order unknown", png(exif_chunk(patched(le, 0, "IM"))), std::nullopt},
      {"TIFF magic wrong", png(exif_chunk(patched(le, 2, "+"))), std::nullopt},
      {"EXIF cut before the date", png(exif_chunk(le.substr(0, le.size() - 3))), std::nullopt},
      {"entry count past the end", png(exif_chunk(overstated)), std::nullopt},
      {"IFD0 past the end", png(exif_chunk(patched(le, 4, "\xf0\xff\xff\xff"))), std::nullopt},
      {"Exif IFD past the end",
       png(exif_chunk(tiff(Order::kBig, {exif_pointer(0xfffffff0)}, {date_time_original(kDate)}))),
       std::nullopt},
      // IFD0 holds a date of its own, which only a second visit as the Exif IFD would read.
      {"Exif IFD is IFD0",
       png(exif_chunk(tiff(Order::kLittle, {exif_pointer(8), date_time_original(kDate)}, {}))),
       std::nullopt},
      // In 32-bit arithmetic the end of the value wraps to 0x10, inside the EXIF.
      {"date offset wraps",
       png(exif_chunk(
           tiff(Order::kLittle, {exif_pointer()}, {{0x9003, kAscii, 0x20, 0xfffffff0}}))),
       std::nullopt},
      {"date count past the end",
       png(exif_chunk(tiff(Order::kBig, {exif_pointer()}, {{0x9003, kAscii, 0xffffffff, 8}}))),
       std::nullopt},
      {"raw profile digit not hex", png(ztxt(patched(hex, 20, "g"))), std::nullopt},
      {"raw profile half a byte", png(ztxt(hex.substr(0, hex.size() - 2) + "\n")), std::nullopt},
      {"raw profile longer than stated",
       png(ztxt(raw_profile(raw_exif(), "exif", raw_exif().size() - 1))), std::nullopt},
      {"raw profile shorter than stated",
       png(ztxt(raw_profile(raw_exif(), "exif", raw_exif().size() + 1))), std::nullopt},
      {"raw profile length missing", png(ztxt(hex.substr(hex.find(size) + size.size()))),
       std::nullopt},
      {"raw profile length over the cap",
       png(ztxt(raw_profile(raw_exif(), "exif", kMaxRawProfileBytes + 1))), std::nullopt},
      {"raw profile chunk over the size cap",
       png(text_chunk(hex +
                      std::string(kMaxRawProfileChunkBytes - key().size() - hex.size() + 1, '\n'))),
       std::nullopt},
      {"inflates past the cap", png(ztxt(padded_text(kMaxRawProfileTextBytes + 1))), std::nullopt},
      {"zTXt method not 0", png(ztxt(hex, key(), 1)), std::nullopt},
      {"iTXt method not 0", png(itxt(hex, 1, 1)), std::nullopt},
      {"zlib stream cut short",
       png(chunk("zTXt", key() + '\0' + deflated(hex).substr(0, deflated(hex).size() - 6))),
       std::nullopt},
  });
}

// A file of `size` bytes, zero but for `pieces`, that notes every range read.
struct SparseFile {
  std::uint64_t size = 0;
  std::vector<std::pair<std::uint64_t, std::string>> pieces;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> reads;

  std::string read(std::uint64_t offset, std::size_t count) {
    // At or past the end the result is empty and no read is noted.
    if (offset >= size) return {};
    const std::uint64_t end = offset + std::min<std::uint64_t>(count, size - offset);
    reads.emplace_back(offset, end);
    std::string out(end - offset, '\0');
    for (const auto& [at, bytes] : pieces) {
      // Copies the overlap of the piece and the range. A piece abcd at 10 and a read of 4 bytes at
      // 8 overlap from 10 to 12, so ab goes in at index 2.
      const std::uint64_t from = std::max(at, offset);
      const std::uint64_t to = std::min(at + bytes.size(), end);
      if (from < to) out.replace(from - offset, to - from, bytes, from - at, to - from);
    }
    return out;
  }
};

TEST(PngExifDateTime, SkipsChunkDataByLength) {
  struct Case {
    std::uint32_t idat_length;
    std::optional<std::string> expected;
  };
  // 0x7fffffff is the largest length PNG allows and 0x80000000 is one more, so the second file has
  // to be refused for its length and not for want of a date.
  const Case cases[] = {
      {0x7fffffff, "2021:03:04 05:06:07"},
      {0x80000000, std::nullopt},  // where such a length would lead, an eXIf waits
  };
  const std::string head = png("").substr(0, kIhdrEnd);
  const std::string tail = exif_chunk(exif(Order::kBig)) + chunk("IEND", "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.idat_length);
    const std::uint64_t idat_data = kIhdrEnd + 8;
    // Skips the data and the 4-byte CRC to reach the next chunk. The sum is done in 64 bits: 41 +
    // 2147483647 + 4 = 2147483692.
    const std::uint64_t next = idat_data + c.idat_length + 4;
    SparseFile file{
        next + tail.size(), {{0, head + big_endian(c.idat_length) + "IDAT"}, {next, tail}}, {}};
    // The bytes are fetched through a function, so a file of over 2 GB is tested without being
    // held in memory.
    EXPECT_EQ(png_exif_date_time([&](std::uint64_t offset, std::size_t count) {
                return file.read(offset, count);
              }),
              c.expected);
    for (const auto& [from, to] : file.reads) {
      // A read has to end by the start of the IDAT data or begin at the next chunk, so neither the
      // data nor its CRC may be touched.
      EXPECT_TRUE(to <= idat_data || from >= next) << "read " << from << ".." << to;
    }
  }
}

TEST(PngExifDateTime, WalksAtMostTheChunkBound) {
  struct Case {
    std::size_t fillers;  // empty chunks between IHDR and eXIf
    std::optional<std::string> expected;
  };
  // IHDR and eXIf count too: with kMaxPngChunks - 2 fillers, eXIf is the last chunk within the
  // bound, and one more filler pushes it out.
  const Case cases[] = {
      {kMaxPngChunks - 2, "2021:03:04 05:06:07"},
      {kMaxPngChunks - 1, std::nullopt},
  };
  const std::string filler = chunk("tEXt", "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fillers);
    std::string fillers;
    fillers.reserve(c.fillers * filler.size());
    for (std::size_t i = 0; i < c.fillers; ++i) fillers += filler;
    EXPECT_EQ(png_exif_date_time(png(fillers + exif_chunk(exif(Order::kLittle)))), c.expected);
  }
}

}  // namespace
}  // namespace quelvora::extract
