// DOCX contents through libarchive: the body's paragraph text, and the pictures stored under
// word/media.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"
#include "extract/docx_xml.h"
#include "extract/media_sink.h"

namespace quelvora::extract {

// The most bytes decompressed from one archive entry; larger entries (ZIP bombs) are skipped with a
// line on standard error.
inline constexpr std::uint64_t kMaxDocxEntryBytes = 256ull << 20;

// The text of word/document.xml (see DocxBodyReader), read from an open file with pread (its
// offset is left alone) or from bytes in memory; the archive and the part are read as they are
// decompressed, never whole. Fails with a message when the bytes are not a ZIP archive, the part
// is missing, larger than `max_entry_bytes` or not well-formed XML.
Result<DocxBodyText> docx_body_text(int fd, std::uint64_t max_entry_bytes = kMaxDocxEntryBytes);
Result<DocxBodyText> docx_body_text(std::string_view docx_bytes,
                                    std::uint64_t max_entry_bytes = kMaxDocxEntryBytes);

// Streams each regular word/media/ entry in turn to `sink`. Bytes that are not an archive give
// no pictures; entries that cannot be read or exceed `max_entry_bytes` are cut short (the latter
// with a line on standard error). Fails only with the sink's own failure.
Status docx_media_entries(int fd, MediaSink& sink,
                          std::uint64_t max_entry_bytes = kMaxDocxEntryBytes);
Status docx_media_entries(std::string_view docx_bytes, MediaSink& sink,
                          std::uint64_t max_entry_bytes = kMaxDocxEntryBytes);

// The extension a media copy gets: the entry name's own extension when it is 1 to 16 ASCII letters
// and digits, else "img". Nothing else of an entry name ever reaches a path.
std::string media_copy_extension(std::string_view entry_name);

}  // namespace quelvora::extract
