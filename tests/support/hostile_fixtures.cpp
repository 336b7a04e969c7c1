/*
 * Assembles PDF and DOCX files as byte strings, with small helpers writing the zlib and PNG parts
 * by hand. The PDF builders fill a vector of objects whose position gives the number, element 0
 * being object 1, and ref writes references to those numbers; inserting or reordering an element
 * therefore breaks every reference after it. Compressed data goes through zlib_compress, or
 * through zlib_repeated where the plain data would be too large to deflate whole.
 */
#include "hostile_fixtures.h"

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <utility>

#include "docx_fixtures.h"
#include "pdf_fixtures.h"
#include "platform/process.h"

namespace quelvora::test_support {
namespace {

std::string ref(std::size_t object) { return std::to_string(object) + " 0 R"; }

// Deflates in one piece with a zlib header, as /FlateDecode and PNG's IDAT want it.
std::string zlib_compress(const std::string& data) {
  // size goes in as the worst-case room and comes back as the bytes really written, to which the
  // string is then cut.
  uLongf size = compressBound(data.size());
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                reinterpret_cast<const Bytef*>(data.data()), data.size(), 9) != Z_OK)
    throw std::runtime_error("zlib cannot compress");
  out.resize(size);
  return out;
}

// All of `in` through deflate with `flush`, appended to `out`.
void deflate_all(z_stream& z, const std::string& in, int flush, std::string& out) {
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  char buf[64 * 1024];
  // A full buffer may mean more output is waiting, so the loop ends only when a call leaves room.
  // Only Z_STREAM_ERROR is fatal: Z_BUF_ERROR merely says that nothing was left to do.
  do {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    if (deflate(&z, flush) == Z_STREAM_ERROR) throw std::runtime_error("zlib cannot deflate");
    out.append(buf, sizeof buf - z.avail_out);
  } while (z.avail_out == 0);
}

void put32_be(std::string& s, std::uint32_t v) {
  // Most significant byte first, as PNG fields and the zlib checksum need: 0x01020304 is written
  // 01 02 03 04.
  for (int shift = 24; shift >= 0; shift -= 8) s += static_cast<char>((v >> shift) & 0xFF);
}

// A zlib stream of `copies` times `chunk`. Deflating a whole GiB takes seconds; a full flush makes
// the compressor forget its history, so each later chunk compresses to the same bytes and is
// copied.
std::string zlib_repeated(const std::string& chunk, int copies) {
  z_stream z{};
  if (deflateInit(&z, 9) != Z_OK) throw std::runtime_error("zlib cannot start");
  std::string first, again;
  deflate_all(z, chunk, Z_FULL_FLUSH, first);
  deflate_all(z, chunk, Z_FULL_FLUSH, again);
  deflateEnd(&z);
  // The first output also carries the two-byte zlib header; apart from that both must match, or
  // the copies below would not decode to the chunk.
  if (first.size() != again.size() + 2 || first.compare(2, std::string::npos, again) != 0)
    throw std::runtime_error("deflate output of a repeated chunk differs");
  std::string out = first;
  // Starts at 1 because `first` already holds one copy. A full flush ends on a byte boundary, so
  // the pieces can simply be joined.
  for (int i = 1; i < copies; ++i) out += again;
  out += std::string("\x03\x00", 2);  // an empty final block with fixed codes
  const uLong one = adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(chunk.data()),
                            static_cast<uInt>(chunk.size()));
  // The trailer's checksum covers the inflated data. adler32_combine derives it from the chunk's
  // checksum and length, without running over the repeated data.
  uLong adler = one;
  for (int i = 1; i < copies; ++i)
    adler = adler32_combine(adler, one, static_cast<z_off_t>(chunk.size()));
  put32_be(out, static_cast<std::uint32_t>(adler));
  return out;
}

// Fixes the page as object 3 in the builders that use it.
const char* kPageTree = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";

// US Letter at 200 dpi, the default OCR_DPI.
constexpr int kScanWidth = 1700;
// 8.5 by 11 inches at 200 dots each gives 1700 by 2200.
constexpr int kScanHeight = 2200;
const char* kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// ImageMagick expands "%" escapes and backslashes in -annotate text, and reads a file for a text
// that starts with "@"; escaped, the text is drawn as given.
std::string annotate_literal(const std::string& text) {
  // For example "50%" becomes "50%%" and "@a" becomes "\@a". Real newline characters pass
  // unchanged and still split lines.
  std::string out = !text.empty() && text[0] == '@' ? "\\" : "";
  for (char c : text) {
    if (c == '%' || c == '\\') out += c;
    out += c;
  }
  return out;
}

// The page's 8-bit grey samples, top row first.
std::string render_scan(const std::string& text) {
  const platform::Command cmd{
      "/usr/bin/convert",
      {"-size", std::to_string(kScanWidth) + "x" + std::to_string(kScanHeight), "xc:white", "-font",
       kDejaVuSans, "-pointsize", "48", "-fill", "black", "-annotate", "+120+240",
       annotate_literal(text), "-depth", "8", "gray:-"},
      {}};
  auto out = platform::run_with_timeout(cmd, 60);
  if (!out) throw std::runtime_error("convert did not run: " + out.error().message);
  // The raw grey output has no header, so a whole page is exactly 1700 * 2200 = 3,740,000 bytes;
  // any other size would not fit the image dictionary.
  if (out->exit_code != 0 ||
      out->stdout_text.size() != static_cast<std::size_t>(kScanWidth) * kScanHeight)
    throw std::runtime_error("convert did not draw the page: " + out->stderr_text);
  // A member of a local is not moved by itself on return; without std::move the page would be
  // copied.
  return std::move(out->stdout_text);
}

// The length counts the data alone, while the CRC covers type and data, so even the empty IEND has
// a CRC over its four letters.
std::string png_chunk(const std::string& type, const std::string& data) {
  std::string s;
  put32_be(s, static_cast<std::uint32_t>(data.size()));
  const std::string body = type + data;
  s += body;
  put32_be(s, static_cast<std::uint32_t>(
                  crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
  return s;
}

std::string white_png(int side) {
  std::string header;
  put32_be(header, static_cast<std::uint32_t>(side));
  put32_be(header, static_cast<std::uint32_t>(side));
  // The explicit length keeps the zero bytes, at which a plain literal would end.
  header += std::string("\x08\x00\x00\x00\x00", 5);  // 8-bit grey, no interlace
  std::string rows;
  // Each row is a filter byte and `side` samples: 17 bytes for side 16, 272 in all.
  for (int y = 0; y < side; ++y) rows += '\0' + std::string(side, '\xFF');  // filter "none"
  return "\x89PNG\r\n\x1A\n" + png_chunk("IHDR", header) + png_chunk("IDAT", zlib_compress(rows)) +
         png_chunk("IEND", "");
}

}  // namespace

std::string make_form_bomb_pdf(int depth) {
  if (depth < 1) depth = 1;
  // Objects 1 to 5 are the fixed ones below, so the forms start at 6.
  constexpr std::size_t kFirstForm = 6;
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      kPageTree,
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /X " +
          ref(kFirstForm) + " >> >> /Contents 4 0 R >>",
      pdf_stream("/X Do"),
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
  };
  const std::string form = " /Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << ";
  // At depth 3 this adds objects 6 and 7, each drawing the next twice, and the text form becomes
  // object 8, drawn four times. At depth 1 it adds none and the page draws the text form directly.
  for (int k = 1; k < depth; ++k) {
    const std::size_t next = kFirstForm + static_cast<std::size_t>(k);
    // Each form's own resources bind /X to the next form, so the same content stream works at
    // every level.
    objects.push_back(pdf_stream("/X Do /X Do", form + "/XObject << /X " + ref(next) + " >> >>"));
  }
  objects.push_back(
      pdf_stream("BT /F1 12 Tf 72 720 Td (deepest) Tj ET", form + "/Font << /F1 5 0 R >> >>"));
  return assemble_pdf(objects);
}

std::string make_repeated_stream_pdf() {
  // 1,048,576 spaces times 1024 copies make 1 GiB.
  const std::string data = zlib_repeated(std::string(std::size_t{1} << 20, ' '), 1024);
  const std::string s = ref(4) + " ";
  return assemble_pdf({
      "<< /Type /Catalog /Pages 2 0 R >>",
      kPageTree,
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents [" + s + s + s + s + s +
          "] >>",
      pdf_stream(data, " /Filter /FlateDecode"),
  });
}

std::string make_scanned_pdf(const std::vector<std::string>& page_texts) {
  // The catalog and page tree keep slots 1 and 2 and are filled in last, once the page references
  // are known.
  std::vector<std::string> objects(2);
  std::string kids;
  const std::string image_dict =
      " /Type /XObject /Subtype /Image /Width " + std::to_string(kScanWidth) + " /Height " +
      std::to_string(kScanHeight) +
      " /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode";
  for (const std::string& text : page_texts) {
    // Each text adds three objects in a fixed order, page, contents and image: 3, 4, 5 for the
    // first and 6, 7, 8 for the second.
    const std::size_t page = objects.size() + 1;
    kids += ref(page) + " ";
    objects.push_back(
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << "
        "/XObject << /Im1 " +
        ref(page + 2) + " >> >> /Contents " + ref(page + 1) + " >>");
    // An image is drawn in a unit square, which this matrix stretches over the whole 612 by 792
    // point page.
    objects.push_back(pdf_stream("q 612 0 0 792 0 0 cm /Im1 Do Q"));
    objects.push_back(pdf_stream(zlib_compress(render_scan(text)), image_dict));
  }
  objects[0] = "<< /Type /Catalog /Pages 2 0 R >>";
  objects[1] =
      "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(page_texts.size()) + " >>";
  return assemble_pdf(objects);
}

std::string make_docx_with_pictures(int count) {
  // Built once, so that all the entries hold the same bytes.
  const std::string png = white_png(16);
  std::vector<ZipEntry> media;
  for (int i = 1; i <= count; ++i)
    media.push_back({"word/media/image" + std::to_string(i) + ".png", png, ZipMethod::kStore});
  return make_docx(docx_paragraph({"See the pictures."}), media);
}

}  // namespace quelvora::test_support
