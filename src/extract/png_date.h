// The EXIF capture date of a PNG file, read from its chunk list without decoding the picture. Built
// for untrusted bytes: every length is checked, the work and the memory are bounded, nothing fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quelvora::extract {

// The most chunks looked at, and the largest eXIf chunk read; past either there is no date.
inline constexpr std::size_t kMaxPngChunks = 100'000;
inline constexpr std::size_t kMaxExifChunkBytes = 1u << 20;
// For EXIF kept as an ImageMagick raw profile: the largest text chunk read, the most text
// inflated from it, and the most profile bytes its hex may stand for.
inline constexpr std::size_t kMaxRawProfileChunkBytes = 1u << 20;
inline constexpr std::size_t kMaxRawProfileTextBytes = 4u << 20;
inline constexpr std::size_t kMaxRawProfileBytes = 1u << 20;

// Reads `count` bytes at `offset` of the file (fewer at its end). Supplied by the caller so the
// reader works on a descriptor (pread) or on bytes in memory.
using ReadAt = std::function<std::string(std::uint64_t offset, std::size_t count)>;

// The EXIF DateTimeOriginal text ("YYYY:MM:DD HH:MM:SS", as stored, up to its first NUL, trailing
// spaces dropped) of a PNG file, read without decoding the picture from its first eXIf chunk or,
// when that gives none, from its first tEXt, zTXt or iTXt chunk keyed "Raw profile type exif" or
// "Raw profile type APP1" (how ImageMagick keeps EXIF). Only chunks before IEND count. Nothing
// when the bytes are not a PNG or neither holds a DateTimeOriginal (DateTime, a modification
// time, is never used instead).
std::optional<std::string> png_exif_date_time(const ReadAt& read_at);
std::optional<std::string> png_exif_date_time(std::string_view png_bytes);

}  // namespace quelvora::extract
