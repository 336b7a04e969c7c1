/*
 * Builds PDF files as plain strings. Each maker lists object bodies whose references, such as "4 0
 * R", follow their places in the list, and assemble_pdf then numbers the objects by position and
 * writes the offset table. Inserting or reordering an object therefore means changing the
 * references too. pdf_stream wraps page contents, maps and pixels with their byte count. Plain
 * text pages and the encrypted file share text_objects, which leaves the list open for further
 * objects at its end.
 */
#include "pdf_fixtures.h"

#include <cstdio>

namespace quelvora::test_support {
namespace {

// A parenthesis or backslash in the text would otherwise end or alter the PDF string: "a(b"
// becomes "a\(b".
std::string escape_literal(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '(' || c == ')' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

std::string page_content(const std::string& text) {
  // TL sets the line distance that T* moves down by, so the lines stand 20 units apart, the first
  // at 720.
  std::string content = "BT /F1 18 Tf 20 TL 72 720 Td\n";
  std::size_t start = 0;
  // The "<=" keeps empty lines: "" still draws one empty string, and "a\n" gives "(a)" and then
  // "()". The loop ends because `start` goes one past the size after the last line.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    content += "(" + escape_literal(text.substr(start, end - start)) + ") Tj T*\n";
    start = end + 1;
  }
  return content + "ET";
}

// Catalog, page tree, font, then a page object and its content per page.
std::vector<std::string> text_objects(const std::vector<std::string>& pages,
                                      const std::string& font) {
  // The first three slots are reserved so that pages start at object 4. They are filled after the
  // loop, when the list of page references is complete.
  std::vector<std::string> objects(3);
  std::string kids;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    // Each page takes two numbers, itself and then its content: the first page is 4 with content
    // 5, the second 6 with content 7.
    const std::size_t page_obj = 4 + 2 * i;
    kids += std::to_string(page_obj) + " 0 R ";
    objects.push_back(
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> "
        ">> /Contents " +
        std::to_string(page_obj + 1) + " 0 R >>");
    objects.push_back(pdf_stream(page_content(pages[i])));
  }
  objects[0] = "<< /Type /Catalog /Pages 2 0 R >>";
  objects[1] =
      "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>";
  objects[2] = font;
  return objects;
}

const char* kHelvetica =
    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";

// Every code is four hex digits because Identity-H reads two bytes per glyph: "ab" becomes
// "00010002".
std::string hex_codes(const std::string& text) {
  std::string hex;
  for (char c : text) {
    if (c < 'a' || c > 'z') continue;
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04X", c - 'a' + 1);
    hex += buf;
  }
  return hex;
}

// The reverse of hex_codes: code 0001 maps to 0061, the letter "a". The loop writes 26 lines,
// which must agree with the count before "beginbfchar", and both functions must keep the same
// numbering.
std::string to_unicode_cmap() {
  std::string map;
  for (char c = 'a'; c <= 'z'; ++c) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "<%04X> <%04X>\n", c - 'a' + 1, static_cast<unsigned>(c));
    map += buf;
  }
  return "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
         "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
         "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
         "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n"
         "26 beginbfchar\n" +
         map +
         "endbfchar\nendcmap\n"
         "CMapName currentdict /CMap defineresource pop\nend\nend";
}

}  // namespace

std::string assemble_pdf(const std::vector<std::string>& objects,
                         const std::string& trailer_extra) {
  // The bytes above 127 in the second line mark the file as binary for programs that guess from
  // its start.
  std::string out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    // Taken before the object is appended, so the offset points at the first digit of its number.
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = out.size();
  // The table has one entry more than there are objects, because entry 0 is the head of the free
  // list. The trailer's /Size counts it too.
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t off : offsets) {
    char line[32];
    // A table entry must be exactly 20 bytes, so the space before the newline is needed: 10
    // digits, a space, 5 digits, a space, "n", a space and the newline.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R" +
         trailer_extra + " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return out;
}

std::string pdf_stream(const std::string& data, const std::string& dict_extra) {
  // /Length counts the data alone; the newline before "endstream" is not part of it.
  return "<< /Length " + std::to_string(data.size()) + dict_extra + " >>\nstream\n" + data +
         "\nendstream";
}

std::string make_text_pdf(const std::vector<std::string>& pages) {
  return assemble_pdf(text_objects(pages, kHelvetica));
}

std::string make_identity_h_pdf(const std::string& lowercase_text, bool to_unicode) {
  const std::string content = "BT /F1 24 Tf 72 700 Td <" + hex_codes(lowercase_text) + "> Tj ET";
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> "
      "/Contents 4 0 R >>",
      pdf_stream(content),
      std::string("<< /Type /Font /Subtype /Type0 /BaseFont /Garbled /Encoding /Identity-H "
                  "/DescendantFonts [6 0 R]") +
          (to_unicode ? " /ToUnicode 8 0 R" : "") + " >>",
      "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Garbled /CIDSystemInfo << /Registry "
      "(Adobe) /Ordering (Identity) /Supplement 0 >> /FontDescriptor 7 0 R /CIDToGIDMap /Identity "
      "/DW 600 >>",
      "<< /Type /FontDescriptor /FontName /Garbled /Flags 32 /FontBBox [0 -200 1000 900] "
      "/ItalicAngle 0 /Ascent 900 /Descent -200 /CapHeight 700 /StemV 80 >>",
  };
  // Seven objects come before it, so the map becomes object 8, the number the font refers to.
  if (to_unicode) objects.push_back(pdf_stream(to_unicode_cmap()));
  return assemble_pdf(objects);
}

std::string make_cjk_cmap_pdf(const std::string& text) {
  std::string hex;
  for (std::size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    unsigned cp = c;
    // The lead byte tells how many bytes follow, and the mask strips its length bits. For E6 97
    // A5, two follow: 6, then 0x197, then 0x65E5, written as "65E5". A byte below 0xC0 stands for
    // itself.
    int extra = c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    if (extra) cp = c & (extra == 2 ? 0x0F : 0x1F);
    for (int k = 1; k <= extra; ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    i += 1 + extra;
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04X", cp);
    hex += buf;
  }
  return assemble_pdf({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> "
      "/Contents 4 0 R >>",
      pdf_stream("BT /F1 24 Tf 72 700 Td <" + hex + "> Tj ET"),
      "<< /Type /Font /Subtype /Type0 /BaseFont /Ryumin-Light /Encoding /UniJIS-UCS2-H "
      "/DescendantFonts [6 0 R] >>",
      "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /Ryumin-Light /CIDSystemInfo << /Registry "
      "(Adobe) /Ordering (Japan1) /Supplement 2 >> /FontDescriptor 7 0 R /DW 1000 >>",
      "<< /Type /FontDescriptor /FontName /Ryumin-Light /Flags 6 /FontBBox [-170 -331 1024 903] "
      "/ItalicAngle 0 /Ascent 723 /Descent -241 /CapHeight 709 /StemV 69 >>",
  });
}

// The pixel data is 64 * 64 = 4096 bytes, one for each 8-bit grey pixel, as the image dictionary
// declares. The "cm" operator scales the picture to 400 by 400 units with its corner at (100,
// 200).
std::string make_image_only_pdf() {
  return assemble_pdf({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /Im1 5 0 R "
      ">> >> /Contents 4 0 R >>",
      pdf_stream("q 400 0 0 400 100 200 cm /Im1 Do Q"),
      pdf_stream(std::string(64 * 64, '\x80'),
                 " /Type /XObject /Subtype /Image /Width 64 /Height 64 /ColorSpace /DeviceGray "
                 "/BitsPerComponent 8"),
  });
}

std::string make_encrypted_pdf() {
  std::vector<std::string> objects = text_objects({"secret"}, kHelvetica);
  // 64 hex digits make 32 bytes, the length that revision 2 of the standard handler expects for
  // both entries.
  const std::string o_u(64, 'A');
  // One page gives five objects, so this dictionary is the sixth and last. The trailer's reference
  // uses the list's size for that reason.
  objects.push_back("<< /Filter /Standard /V 1 /R 2 /O <" + o_u + "> /U <" + o_u + "> /P -4 >>");
  const std::string id = "<0123456789ABCDEF0123456789ABCDEF>";
  return assemble_pdf(
      objects, " /Encrypt " + std::to_string(objects.size()) + " 0 R /ID [" + id + " " + id + "]");
}

}  // namespace quelvora::test_support
