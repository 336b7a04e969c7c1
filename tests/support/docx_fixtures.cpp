/*
 * Builds ZIP archives in memory, and DOCX packages on top of them, for tests, and reads single
 * entries back out. make_docx wraps body XML in a document part and hands the parts to make_zip,
 * which compresses each entry, writes it behind a local header and gathers a matching central
 * directory to append at the end. The ZIP headers are written by hand, byte by byte; libarchive
 * supplies the compressors and does the reading in zip_entry. No state is shared between calls
 * except a checksum table that is built once.
 */
#include "docx_fixtures.h"

#include <archive.h>
#include <archive_entry.h>

#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>

namespace quelvora::test_support {
namespace {

std::uint32_t crc32(const std::string& data) {
  // Built on the first call and then reused. Each entry is the effect of one byte value shifted
  // through eight bits, so the loop below does one lookup per byte. Empty data gives 0, as the
  // initial and the final inversion cancel out.
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char b : data) crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

// One stream through a libarchive write filter (gzip, bzip2 or zstd), as a "raw" archive.
std::string filter_stream(const std::string& data, int (*add_filter)(archive*)) {
  archive* a = archive_write_new();
  archive_write_set_format_raw(a);
  add_filter(a);
  // Keeps the last block unpadded, so the output ends with the compressor's own last byte.
  // compress relies on this when it cuts the gzip trailer off by counting from the end.
  archive_write_set_bytes_in_last_block(a, 1);
  std::string out(data.size() + 4096 + data.size() / 2, '\0');
  std::size_t used = 0;
  if (archive_write_open_memory(a, out.data(), out.size(), &used) != ARCHIVE_OK) {
    archive_write_free(a);
    throw std::runtime_error("cannot open archive writer");
  }
  archive_entry* e = archive_entry_new();
  archive_entry_set_pathname(e, "data");
  archive_entry_set_filetype(e, AE_IFREG);
  archive_entry_set_size(e, static_cast<la_int64_t>(data.size()));
  archive_write_header(a, e);
  archive_write_data(a, data.data(), data.size());
  archive_entry_free(e);
  // Closing flushes what the compressor still holds, so used is final only after this and the
  // resize must come later.
  archive_write_close(a);
  archive_write_free(a);
  out.resize(used);
  return out;
}

std::string compress(const std::string& data, ZipMethod method) {
  switch (method) {
    case ZipMethod::kStore:
      return data;
    case ZipMethod::kBzip2:
      return filter_stream(data, archive_write_add_filter_bzip2);
    case ZipMethod::kZstd:
      return filter_stream(data, archive_write_add_filter_zstd);
    case ZipMethod::kDeflate: {
      // A gzip member is a 10-byte header (no optional fields here), raw deflate, 8-byte trailer.
      const std::string gz = filter_stream(data, archive_write_add_filter_gzip);
      // A nonzero flags byte would announce optional fields that push the deflate data past offset
      // 10. With none, a 30-byte member yields the 12 bytes from offset 10 to 21.
      if (gz.size() < 18 || gz[3] != 0) throw std::runtime_error("unexpected gzip header");
      return gz.substr(10, gz.size() - 18);
    }
  }
  return data;
}

// The code must name the format that compress produces for the same method, or a reader will pick
// the wrong decoder.
std::uint16_t method_code(ZipMethod m) {
  switch (m) {
    case ZipMethod::kStore:
      return 0;
    case ZipMethod::kDeflate:
      return 8;
    case ZipMethod::kBzip2:
      return 12;
    case ZipMethod::kZstd:
      return 93;
  }
  return 0;
}

// Low byte first, whatever the host's byte order: 0x5A21 is stored as 21 5A.
void put16(std::string& s, std::uint16_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>(v >> 8);
}

void put32(std::string& s, std::uint32_t v) {
  put16(s, static_cast<std::uint16_t>(v & 0xFFFF));
  put16(s, static_cast<std::uint16_t>(v >> 16));
}

// The fields shared by the local and the central header, from "version needed" on.
std::string common_fields(const ZipEntry& e, std::uint32_t crc, std::size_t csize) {
  std::string s;
  put16(s, e.method == ZipMethod::kZstd ? 63 : e.method == ZipMethod::kBzip2 ? 46 : 20);
  put16(s, 0);  // flags
  put16(s, method_code(e.method));
  put16(s, 0);       // time
  put16(s, 0x5A21);  // date: 2025-01-01
  put32(s, crc);
  put32(s, static_cast<std::uint32_t>(csize));
  put32(s, static_cast<std::uint32_t>(e.data.size()));
  // Only the name's length goes here. The caller adds the name itself, because the central header
  // has further fields before it.
  put16(s, static_cast<std::uint16_t>(e.name.size()));
  put16(s, 0);  // extra field length
  return s;
}

}  // namespace

std::string make_zip(const std::vector<ZipEntry>& entries) {
  std::string out, central;
  for (const ZipEntry& e : entries) {
    const std::string data = compress(e.data, e.method);
    const std::uint32_t crc = crc32(e.data);
    // Taken before the local header is written, so the central record points at the header's first
    // byte. A first entry "a" with 5 stored bytes takes 30 + 1 + 5 bytes, which puts the second at
    // offset 36.
    const std::uint32_t offset = static_cast<std::uint32_t>(out.size());
    put32(out, 0x04034b50);
    out += common_fields(e, crc, data.size()) + e.name + data;
    put32(central, 0x02014b50);
    put16(central, 20);  // made by: MS-DOS, so readers take every entry for a plain file
    central += common_fields(e, crc, data.size());
    put16(central, 0);  // comment length
    put16(central, 0);  // disk
    put16(central, 0);  // internal attributes
    put32(central, 0);  // external attributes
    put32(central, offset);
    central += e.name;
  }
  // Must be read before central is appended, while out still ends where the directory will start.
  // With no entries it is 0 and the result is just the 22-byte end record.
  const std::uint32_t cd_offset = static_cast<std::uint32_t>(out.size());
  out += central;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<std::uint16_t>(entries.size()));
  put16(out, static_cast<std::uint16_t>(entries.size()));
  put32(out, static_cast<std::uint32_t>(central.size()));
  put32(out, cd_offset);
  put16(out, 0);
  return out;
}

std::string docx_document_xml(const std::string& body_xml, const std::string& prefix) {
  const std::string p = prefix.empty() ? "" : prefix + ":";
  const std::string decl = prefix.empty() ? "xmlns" : "xmlns:" + prefix;
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<" + p + "document " +
         decl + "=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><" + p +
         "body>" + body_xml + "</" + p + "body></" + p + "document>";
}

// Each text becomes a run of its own, inserted without escaping, so & and < must arrive as
// entities. The space attribute keeps blanks at the edges of a run.
std::string docx_paragraph(const std::vector<std::string>& run_texts) {
  std::string p = "<w:p>";
  for (const std::string& t : run_texts)
    p += "<w:r><w:t xml:space=\"preserve\">" + t + "</w:t></w:r>";
  return p + "</w:p>";
}

std::string make_docx(const std::string& body_xml, const std::vector<ZipEntry>& extra,
                      ZipMethod document_method) {
  std::vector<ZipEntry> entries = {
      {"[Content_Types].xml",
       "<?xml version=\"1.0\"?><Types "
       "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
       "<Override PartName=\"/word/document.xml\" ContentType=\"application/"
       "vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>",
       ZipMethod::kDeflate},
      {"word/document.xml", docx_document_xml(body_xml), document_method},
  };
  // Extra parts follow the two fixed ones. A repeated name does not replace the earlier part; both
  // are written.
  entries.insert(entries.end(), extra.begin(), extra.end());
  return make_zip(entries);
}

// Returns the content of the first entry with this name. An empty string can mean an empty entry,
// a missing one, an archive that won't open or a failed read.
std::string zip_entry(const std::string& zip, const std::string& name) {
  std::unique_ptr<archive, int (*)(archive*)> a(archive_read_new(), archive_read_free);
  archive_read_support_format_zip_seekable(a.get());
  if (archive_read_open_memory(a.get(), zip.data(), zip.size()) != ARCHIVE_OK) {
    a.reset(archive_read_new());  // no central directory: the local headers in order
    archive_read_support_format_zip_streamable(a.get());
    if (archive_read_open_memory(a.get(), zip.data(), zip.size()) != ARCHIVE_OK) return "";
  }
  archive_entry* entry = nullptr;
  while (archive_read_next_header(a.get(), &entry) == ARCHIVE_OK) {
    const char* path = archive_entry_pathname(entry);
    if (path == nullptr || name != path) continue;
    std::string out;
    char buf[64 * 1024];
    la_ssize_t n;
    while ((n = archive_read_data(a.get(), buf, sizeof buf)) > 0)
      out.append(buf, static_cast<std::size_t>(n));
    // The loop ends on 0 at the end of the data or on a negative error code; after an error the
    // part already read is dropped.
    return n == 0 ? out : "";
  }
  return "";
}

}  // namespace quelvora::test_support
