// DOCX contents through libarchive: the body's paragraph text, and the text OCR finds
// in the images stored under word/media.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "indexer/docx_xml.h"

namespace quelvora::indexer {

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

// Reads one image file and gives its text (empty when none).
using ImageOcr = std::function<std::string(const std::string& image_path)>;

// Copies each word/media/ entry in turn to "ostrevane_ocr_<uuid>.<ext>" in the process's private
// temporary folder, gives it to `ocr` and removes it; the texts that are not blank are joined, each
// followed by "\n". Bytes that are not an archive give the empty text; failing to create or write a
// copy fails the whole step. Entries that cannot be read or exceed `max_entry_bytes` are skipped.
Result<std::string> docx_media_ocr(int fd, const ImageOcr& ocr,
                                   std::uint64_t max_entry_bytes = kMaxDocxEntryBytes);
Result<std::string> docx_media_ocr(std::string_view docx_bytes, const ImageOcr& ocr,
                                   std::uint64_t max_entry_bytes = kMaxDocxEntryBytes);

// The extension a media copy gets: the entry name's own extension when it is 1 to 16 ASCII letters
// and digits, else "img". Nothing else of an entry name ever reaches a path.
std::string media_copy_extension(std::string_view entry_name);

}  // namespace quelvora::indexer
