// ZIP archives and DOCX files built in memory for extraction tests. Entries can be stored, or
// compressed with deflate, bzip2 or zstd (compressed through libarchive's filters).
#pragma once

#include <string>
#include <vector>

namespace quelvora::test_support {

enum class ZipMethod { kStore, kDeflate, kBzip2, kZstd };

struct ZipEntry {
  std::string name;
  std::string data;
  ZipMethod method = ZipMethod::kDeflate;
};

std::string make_zip(const std::vector<ZipEntry>& entries);

// A word/document.xml whose w:body holds `body_xml`; `prefix` is bound to the WordprocessingML
// namespace ("" makes it the default namespace).
std::string docx_document_xml(const std::string& body_xml, const std::string& prefix = "w");

// One paragraph, one run per text, written with the "w" prefix.
std::string docx_paragraph(const std::vector<std::string>& run_texts);

// A DOCX: [Content_Types].xml, word/document.xml with `body_xml`, then `extra` entries.
std::string make_docx(const std::string& body_xml, const std::vector<ZipEntry>& extra = {},
                      ZipMethod document_method = ZipMethod::kDeflate);

// The decompressed content of the entry `name` of ZIP bytes, through libarchive; empty when the
// bytes are no readable archive or hold no such entry.
std::string zip_entry(const std::string& zip, const std::string& name);

}  // namespace quelvora::test_support
