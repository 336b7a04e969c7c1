#include "extract/png_date.h"

#include <zlib.h>

#include <algorithm>
#include <memory>

namespace quelvora::extract {
namespace {

constexpr std::string_view kPngSignature("\x89PNG\r\n\x1a\n", 8);
constexpr std::string_view kExifPrefix("Exif\0\0", 6);
constexpr std::size_t kChunkHeaderBytes = 8;  // length, type
constexpr std::size_t kChunkCrcBytes = 4;
constexpr std::uint32_t kMaxChunkLength = 0x7fffffff;
// A PNG keyword is at most 79 bytes, then its NUL.
constexpr std::size_t kMaxKeywordBytes = 80;
constexpr std::string_view kRawProfilePrefix = "Raw profile type ";
constexpr std::size_t kInflateStepBytes = 64u << 10;

constexpr std::uint16_t kExifIfdTag = 0x8769;
constexpr std::uint16_t kDateTimeOriginalTag = 0x9003;
constexpr std::uint16_t kTypeAscii = 2;
constexpr std::uint16_t kTypeLong = 4;
constexpr std::uint16_t kTypeIfd = 13;
constexpr std::size_t kIfdEntryBytes = 12;
// Real EXIF IFDs hold a few dozen entries.
constexpr std::size_t kMaxIfdEntries = 1000;

std::uint32_t big_endian_32(std::string_view b) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[0])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[1])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[2])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[3]));
}

struct IfdEntry {
  std::uint16_t type = 0;
  std::uint32_t count = 0;
  std::uint64_t value_at = 0;  // the 4-byte value or offset field
};

// A TIFF structure in memory. Offsets and counts come from the file, so each read is checked
// against the end without ever adding them, which could wrap.
class Tiff {
 public:
  static std::optional<Tiff> open(std::string_view bytes) {
    if (bytes.substr(0, kExifPrefix.size()) == kExifPrefix) bytes.remove_prefix(kExifPrefix.size());
    const std::string_view order = bytes.substr(0, 4);
    if (order == std::string_view("II*\0", 4)) return Tiff(bytes, true);
    if (order == std::string_view("MM\0*", 4)) return Tiff(bytes, false);
    return std::nullopt;
  }

  std::optional<std::uint32_t> first_ifd() const { return u32(4); }

  std::optional<std::string_view> bytes(std::uint64_t at, std::uint64_t count) const {
    if (at > data_.size() || count > data_.size() - at) return std::nullopt;
    return data_.substr(at, count);
  }

  std::optional<IfdEntry> find(std::uint32_t ifd, std::uint16_t tag) const {
    const auto count = u16(ifd);
    if (!count) return std::nullopt;
    // Entries past the end of a cut-short EXIF are not there; those before it still count.
    const std::uint64_t first = std::uint64_t{ifd} + 2;
    const std::uint64_t fit = (data_.size() - first) / kIfdEntryBytes;
    const std::uint64_t n = std::min<std::uint64_t>({*count, fit, kMaxIfdEntries});
    for (std::uint64_t i = 0; i < n; ++i) {
      const std::uint64_t at = first + i * kIfdEntryBytes;
      if (*u16(at) != tag) continue;
      return IfdEntry{*u16(at + 2), *u32(at + 4), at + 8};
    }
    return std::nullopt;
  }

  std::optional<std::uint16_t> u16(std::uint64_t at) const {
    const auto b = bytes(at, 2);
    if (!b) return std::nullopt;
    const auto lo = static_cast<unsigned char>((*b)[little_ ? 0 : 1]);
    const auto hi = static_cast<unsigned char>((*b)[little_ ? 1 : 0]);
    return static_cast<std::uint16_t>(hi << 8 | lo);
  }

  std::optional<std::uint32_t> u32(std::uint64_t at) const {
    const auto lo = u16(at + (little_ ? 0 : 2));
    const auto hi = u16(at + (little_ ? 2 : 0));
    if (!lo || !hi) return std::nullopt;
    return std::uint32_t{*hi} << 16 | *lo;
  }

 private:
  Tiff(std::string_view data, bool little) : data_(data), little_(little) {}

  std::string_view data_;
  bool little_;
};

// Trailing NULs and spaces are padding some writers add after the 19 characters.
std::optional<std::string> ascii_value(const Tiff& tiff, const IfdEntry& entry) {
  if (entry.type != kTypeAscii) return std::nullopt;
  std::optional<std::string_view> text;
  if (entry.count <= 4) {
    text = tiff.bytes(entry.value_at, entry.count);
  } else if (const auto at = tiff.u32(entry.value_at)) {
    text = tiff.bytes(*at, entry.count);
  }
  if (!text) return std::nullopt;
  std::string_view s = text->substr(0, text->find('\0'));
  const std::size_t last = s.find_last_not_of(' ');
  if (last == std::string_view::npos) return std::nullopt;
  return std::string(s.substr(0, last + 1));
}

std::optional<std::string> exif_date_time_original(std::string_view exif) {
  const auto tiff = Tiff::open(exif);
  if (!tiff) return std::nullopt;
  const auto ifd0 = tiff->first_ifd();
  if (!ifd0) return std::nullopt;
  const auto pointer = tiff->find(*ifd0, kExifIfdTag);
  if (!pointer || (pointer->type != kTypeLong && pointer->type != kTypeIfd)) return std::nullopt;
  const auto exif_ifd = tiff->u32(pointer->value_at);
  // Only two IFDs are ever read, so one comparison keeps each to a single visit.
  if (!exif_ifd || *exif_ifd == *ifd0) return std::nullopt;
  const auto date = tiff->find(*exif_ifd, kDateTimeOriginalTag);
  if (!date) return std::nullopt;
  return ascii_value(*tiff, *date);
}

bool is_text_chunk(std::string_view type) {
  return type == "tEXt" || type == "zTXt" || type == "iTXt";
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [&](char x, char y) { return lower(x) == lower(y); });
}

// ImageMagick names the profile "exif", or "APP1"/"app1" for an APP1 segment kept whole; other
// raw profiles (iptc, xmp, 8bim) hold no EXIF.
bool keys_exif_profile(std::string_view data) {
  const std::size_t nul = data.find('\0');
  if (nul == std::string_view::npos) return false;
  const std::string_view keyword = data.substr(0, nul);
  if (keyword.substr(0, kRawProfilePrefix.size()) != kRawProfilePrefix) return false;
  const std::string_view name = keyword.substr(kRawProfilePrefix.size());
  return equals_ignoring_case(name, "exif") || equals_ignoring_case(name, "app1");
}

// The output grows in steps, so a small bomb costs no more than the cap; a stream that ends early
// or inflates past the cap gives nothing.
std::optional<std::string> inflate_capped(std::string_view compressed) {
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return std::nullopt;
  const std::unique_ptr<z_stream, int (*)(z_streamp)> end(&zs, inflateEnd);
  // zlib never writes through next_in; its type is not const only for old compilers.
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  zs.avail_in = static_cast<uInt>(compressed.size());
  std::string out;
  for (;;) {
    if (zs.total_out == out.size()) {
      if (out.size() > kMaxRawProfileTextBytes) return std::nullopt;
      out.resize(std::min(out.size() + kInflateStepBytes, kMaxRawProfileTextBytes + 1));
      zs.next_out = reinterpret_cast<Bytef*>(out.data()) + zs.total_out;
      zs.avail_out = static_cast<uInt>(out.size() - zs.total_out);
    }
    const int rc = inflate(&zs, Z_NO_FLUSH);
    if (rc == Z_STREAM_END && zs.total_out <= kMaxRawProfileTextBytes) {
      out.resize(zs.total_out);
      return out;
    }
    if (rc != Z_OK) return std::nullopt;
  }
}

// The text of a tEXt, zTXt or iTXt chunk whose keyword has been checked.
std::optional<std::string> chunk_text(std::string_view type, std::string_view data) {
  std::string_view rest = data.substr(data.find('\0') + 1);
  if (type == "tEXt") return std::string(rest);
  if (type == "zTXt") {
    if (rest.empty() || rest[0] != 0) return std::nullopt;
    return inflate_capped(rest.substr(1));
  }
  if (rest.size() < 2) return std::nullopt;
  const char flag = rest[0];
  const char method = rest[1];
  rest.remove_prefix(2);
  for (int field = 0; field < 2; ++field) {  // language, translated keyword
    const std::size_t nul = rest.find('\0');
    if (nul == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(nul + 1);
  }
  if (flag == 0) return std::string(rest);
  if (flag == 1 && method == 0) return inflate_capped(rest);
  return std::nullopt;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// ImageMagick writes "\n" name "\n" the length right-aligned in 8 columns "\n", then the bytes as
// hex in lines of 72 digits. The digits must stand for exactly that many bytes.
std::optional<std::string> raw_profile_bytes(std::string_view text) {
  if (text.substr(0, 1) != "\n") return std::nullopt;
  const std::size_t name_end = text.find('\n', 1);
  if (name_end == std::string_view::npos || name_end == 1) return std::nullopt;
  std::size_t at = std::min(text.find_first_not_of(' ', name_end + 1), text.size());
  const std::size_t digits_at = at;
  std::size_t length = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    length = length * 10 + static_cast<std::size_t>(text[at] - '0');
    if (length > kMaxRawProfileBytes) return std::nullopt;
  }
  if (at == digits_at || at == text.size() || text[at] != '\n') return std::nullopt;
  std::string out;
  out.reserve(length);
  int high = -1;
  for (const char c : text.substr(at + 1)) {
    if (c == '\n' || c == '\r' || c == ' ' || c == '\t') continue;
    const int v = hex_value(c);
    if (v < 0 || out.size() == length) return std::nullopt;
    if (high < 0) {
      high = v;
    } else {
      out += static_cast<char>(high << 4 | v);
      high = -1;
    }
  }
  if (high >= 0 || out.size() != length) return std::nullopt;
  return out;
}

struct ChunkAt {
  std::string type;
  std::uint64_t data_at = 0;
  std::uint32_t length = 0;
};

std::optional<std::string> chunk_data(const ReadAt& read_at, const ChunkAt& chunk) {
  std::string data = read_at(chunk.data_at, chunk.length);
  if (data.size() < chunk.length) return std::nullopt;
  data.resize(chunk.length);
  return data;
}

std::optional<std::string> exif_chunk_date(const ReadAt& read_at, const ChunkAt& chunk) {
  if (chunk.length > kMaxExifChunkBytes) return std::nullopt;
  const auto data = chunk_data(read_at, chunk);
  if (!data) return std::nullopt;
  return exif_date_time_original(*data);
}

std::optional<std::string> raw_profile_date(const ReadAt& read_at, const ChunkAt& chunk) {
  if (chunk.length > kMaxRawProfileChunkBytes) return std::nullopt;
  const auto data = chunk_data(read_at, chunk);
  if (!data) return std::nullopt;
  const auto text = chunk_text(chunk.type, *data);
  if (!text) return std::nullopt;
  const auto profile = raw_profile_bytes(*text);
  if (!profile) return std::nullopt;
  return exif_date_time_original(*profile);
}

}  // namespace

std::optional<std::string> png_exif_date_time(const ReadAt& read_at) {
  if (read_at(0, kPngSignature.size()) != kPngSignature) return std::nullopt;
  std::uint64_t offset = kPngSignature.size();
  bool exif_seen = false;
  // Inflated only at the end, since an eXIf, which wins, may come after it.
  std::optional<ChunkAt> raw_profile;
  for (std::size_t walked = 0; walked < kMaxPngChunks; ++walked) {
    const std::string header = read_at(offset, kChunkHeaderBytes);
    if (header.size() < kChunkHeaderBytes) break;
    const std::uint32_t length = big_endian_32(header);
    if (length > kMaxChunkLength) break;
    const ChunkAt chunk{header.substr(4, 4), offset + kChunkHeaderBytes, length};
    if (chunk.type == "IEND") break;
    if (chunk.type == "eXIf" && !exif_seen) {
      exif_seen = true;
      if (auto date = exif_chunk_date(read_at, chunk)) return date;
    } else if (!raw_profile && length > kRawProfilePrefix.size() && is_text_chunk(chunk.type) &&
               keys_exif_profile(
                   read_at(chunk.data_at, std::min<std::size_t>(length, kMaxKeywordBytes)))) {
      raw_profile = chunk;
    }
    // Cannot wrap: at most kMaxPngChunks steps of under 2^32 each.
    offset += kChunkHeaderBytes + length + kChunkCrcBytes;
  }
  if (!raw_profile) return std::nullopt;
  return raw_profile_date(read_at, *raw_profile);
}

std::optional<std::string> png_exif_date_time(std::string_view png_bytes) {
  return png_exif_date_time([png_bytes](std::uint64_t offset, std::size_t count) {
    if (offset >= png_bytes.size()) return std::string();
    return std::string(png_bytes.substr(offset, count));
  });
}

}  // namespace quelvora::extract
