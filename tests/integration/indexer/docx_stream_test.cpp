// The streamed reading of word/document.xml gives what reading the part whole into a DOM gave:
// the same text and paragraph count for every corpus DOCX and for thousands of generated parts
// (fed in pieces of every size), and the same verdict on parts that are not well-formed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <pugixml.hpp>
#include <random>
#include <string>
#include <vector>

#include "extract/docx_text.h"
#include "extract/docx_xml.h"
#include "support/docx_fixtures.h"
#include "support/test_kit.h"
#include "text/unicode.h"

namespace quelvora::indexer {
namespace {

using namespace quelvora::extract;  // the parsers the confined reader runs

namespace fs = std::filesystem;

// Either of these two URIs makes an element Word's. The prefix written in front of a name never
// decides it.
constexpr const char* kWordNs = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
constexpr const char* kStrictNs = "http://purl.oclc.org/ooxml/wordprocessingml/main";

// The reading this replaced: the whole part in a DOM, walked from the root.
bool dom_word(const pugi::xml_node& node, std::string_view local) {
  if (node.type() != pugi::node_element) return false;
  const std::string_view name = node.name();
  const std::size_t colon = name.find(':');
  const std::string_view prefix = colon == std::string_view::npos ? "" : name.substr(0, colon);
  if (name.substr(colon == std::string_view::npos ? 0 : colon + 1) != local) return false;
  // pugixml keeps prefixes as plain text in names, so the namespace is resolved by hand: "w:p"
  // splits into "w" and "p", and the search is for "xmlns:w", while an unprefixed name looks for
  // plain "xmlns".
  const std::string attr = prefix.empty() ? "xmlns" : "xmlns:" + std::string(prefix);
  // The nearest declaration wins, even when it names another namespace, so a <p xmlns="urn:no">
  // inside a Word body is refused without looking further up.
  for (pugi::xml_node n = node; n; n = n.parent()) {
    if (pugi::xml_attribute a = n.attribute(attr.c_str())) {
      return std::string_view(a.value()) == kWordNs || std::string_view(a.value()) == kStrictNs;
    }
  }
  return false;
}

// ok is only the verdict on well-formedness. A well-formed part whose root is not Word's
// "document" has ok set, with no text and no paragraphs.
struct Reading {
  bool ok = false;
  std::string text;
  std::size_t paragraphs = 0;
};

Reading dom_reading(const std::string& xml) {
  pugi::xml_document doc;
  Reading out;
  // parse_default drops text nodes made only of white space; parse_ws_pcdata keeps them, so a
  // <w:t> holding a single space still contributes it.
  if (!doc.load_buffer(xml.data(), xml.size(), pugi::parse_default | pugi::parse_ws_pcdata,
                       pugi::encoding_auto)) {
    return out;
  }
  out.ok = true;
  const pugi::xml_node root = doc.document_element();
  if (!dom_word(root, "document")) return out;
  for (pugi::xml_node body : root.children()) {
    if (!dom_word(body, "body")) continue;
    // Only the direct path body, p, r, t is followed. Paragraphs inside tables are not counted,
    // and runs inside a hyperlink give no text.
    for (pugi::xml_node p : body.children()) {
      if (!dom_word(p, "p")) continue;
      ++out.paragraphs;
      for (pugi::xml_node r : p.children()) {
        if (!dom_word(r, "r")) continue;
        for (pugi::xml_node t : r.children()) {
          if (!dom_word(t, "t")) continue;
          // Comments and child elements split the text of one t into several nodes. Their pieces
          // are joined, while text inside a child element is left out.
          for (pugi::xml_node c : t.children()) {
            if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata)
              out.text += c.value();
          }
          // Every t adds a space, even an empty one, and every paragraph adds a newline, so one
          // paragraph holding "Hello" reads as "Hello \n".
          out.text += " ";
        }
      }
      out.text += "\n";
    }
    // Only the first Word body counts; the generator writes a second one in about a tenth of its
    // parts to check this.
    break;
  }
  out.text = text::to_valid_utf8_lossy(out.text);
  return out;
}

// Feeds the part in random pieces of 1 to max_piece bytes, so cuts can land inside tags,
// references and UTF-8 sequences. max_piece must not be 0, since it is the divisor of the
// remainder.
Reading streamed_reading(const std::string& xml, std::mt19937& rng, std::size_t max_piece) {
  DocxBodyReader reader;
  Reading out;
  bool ok = true;
  for (std::size_t at = 0; ok && at < xml.size();) {
    const std::size_t n = std::min(xml.size() - at, 1 + rng() % max_piece);
    ok = reader.feed(std::string_view(xml).substr(at, n));
    at += n;
  }
  // A refusal by feed() or finish() returns the untouched Reading, just as dom_reading() does on a
  // parse error, so the two can be compared field by field.
  if (!ok || !reader.finish()) return out;
  DocxBodyText r = reader.take_result();
  EXPECT_EQ(r.text_bytes, r.text_start.size());  // short texts are kept whole
  out.ok = true;
  out.text = std::move(r.text_start);
  out.paragraphs = r.paragraphs;
  return out;
}

// Random parts: the shapes Word writes, and what hostile or broken writers put in them.
class PartGenerator {
 public:
  // All choices draw from one random sequence. Adding or removing a single draw changes the parts
  // generated after it.
  explicit PartGenerator(std::uint32_t seed) : rng_(seed) {}

  std::string part() {
    std::string out;
    if (chance(10)) out += "\xEF\xBB\xBF";
    if (chance(70))
      out += pick({"<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n",
                   "<?xml version='1.0'?>", "<?xml version=\"1.0\"?>\n"});
    if (chance(10)) out += "<!-- a > comment -- here -->";
    if (chance(8)) {
      out +=
          "<!DOCTYPE w:document [<!ENTITY a \"aaaa\"><!ENTITY b \"&a;&a;\"> <!-- ] > --> "
          "<!ELEMENT x (#PCDATA)>]>";
    }
    if (chance(5)) out += "<?pi some > data?>";
    if (chance(5)) out += "stray text ";
    const std::string p = pick({"w", "w", "w", "", "x", "ns0"});
    const std::string ns = pick({kWordNs, kWordNs, kWordNs, kStrictNs, "urn:other", ""});
    // Prefix and namespace are drawn independently, so "w" may be bound to a foreign URI and "x"
    // to Word's. A reader that trusted the prefix would fail here.
    const std::string decl = p.empty() ? "xmlns=\"" + ns + "\"" : "xmlns:" + p + "=\"" + ns + "\"";
    const std::string q = p.empty() ? "" : p + ":";
    // About one root in ten lacks the declaration, which leaves its prefix unbound and its
    // elements outside Word's namespace.
    out += "<" + q + "document " + (chance(90) ? decl : "") + extra_attributes() + ">";
    out += space();
    const int bodies = chance(10) ? 2 : 1;
    for (int b = 0; b < bodies; ++b) {
      // "Body" differs only in case and must not be taken for the body.
      const std::string body = pick({"body", "body", "body", "Body"});
      out += "<" + q + body + ">";
      const int blocks = static_cast<int>(rng_() % 6);
      for (int i = 0; i < blocks; ++i) out += block(q);
      out += "</" + q + body + ">";
    }
    out += "</" + q + "document>";
    if (chance(5)) out += "\n<!-- after -->  ";
    if (chance(12)) out = break_it(out);
    return out;
  }

 private:
  bool chance(unsigned percent) { return rng_() % 100 < percent; }
  // Repeating an option raises its odds: three "w" among six choices make it come up half the
  // time. The list must not be empty.
  std::string pick(std::initializer_list<std::string> options) {
    auto it = options.begin();
    std::advance(it, rng_() % options.size());
    return *it;
  }
  std::string space() { return pick({"", "", " ", "\r\n", "\n\t", "  "}); }
  std::string extra_attributes() {
    std::string out;
    if (chance(30)) out += " xmlns:r=\"urn:r\"";
    if (chance(15)) out += " a='1' b = \"x&amp;y\"";
    if (chance(10)) out += " c=\"line\r\nbreak\ttab\"";
    return out;
  }
  std::string text() {
    // Mixes valid text with malformed or out-of-range references and cut UTF-8 sequences.
    // Neighbours can combine, as "]]" followed by ">" does. No piece contains "<", so this text
    // cannot open a tag by itself.
    static const char* kPieces[] = {
        "Hello",    " ",        "world",    "é",          "中文",    "\r\n",      "\r",
        "\n",       "\t",       "&amp;",    "&lt;",       "&gt;",    "&quot;",    "&apos;",
        "&#65;",    "&#x263A;", "&#X41;",   "&#x;",       "&#;",     "&bogus;",   "& ",
        "&amp",     "&#12",     "&#xD800;", "&#x110000;", "&#0;",    "\xFF",      "\xC3",
        "\xE2\x82", "'\"",      "]]",       ">",          "a&#10;b", "&#x1F600;", "x"};
    std::string out;
    const int n = static_cast<int>(rng_() % 6);
    for (int i = 0; i < n; ++i) out += kPieces[rng_() % std::size(kPieces)];
    return out;
  }
  std::string run(const std::string& q) {
    std::string out = "<" + q + "r>";
    const int n = static_cast<int>(rng_() % 4);
    for (int i = 0; i < n; ++i) {
      // Values 0 to 5 each pick a special shape; 6, 7 and 8 fall to the default, so a third of the
      // elements are plain text.
      switch (rng_() % 9) {
        case 0:
          out += "<" + q + "t/>";
          break;
        case 1:
          out += "<" + q + "t xml:space=\"preserve\"><![CDATA[" + pick({"x<y", "a\r\nb", "]]"}) +
                 "]]>" + text() + "</" + q + "t>";
          break;
        case 2:
          out += "<" + q + "tab/>";
          break;
        case 3:
          out += "<" + q + "t>" + text() + "<!-- c -->" + text() +
                 "<x:i xmlns:x=\"urn:x\">in</x:i>" + text() + "</" + q + "t>";
          break;
        case 4:
          out += "<" + q + "delText>" + text() + "</" + q + "delText>";
          break;
        case 5:
          // This t carries its own default namespace, so it counts as Word's whatever prefix or
          // URI the root uses.
          out += "<t xmlns=\"" + std::string(kWordNs) + "\">" + text() + "</t>";
          break;
        default:
          out += "<" + q + "t>" + text() + "</" + q + "t>";
      }
      out += space();
    }
    return out + "</" + q + "r>";
  }
  std::string block(const std::string& q) {
    switch (rng_() % 8) {
      case 0:
        return "<" + q + "p/>";
      case 1:
        return "<" + q + "tbl><" + q + "tr><" + q + "tc><" + q + "p>" + run(q) + "</" + q + "p></" +
               q + "tc></" + q + "tr></" + q + "tbl>";
      case 2:
        return text() + "<?pi x?>";
      case 3:
        return "<" + q + "p><" + q + "hyperlink>" + run(q) + "</" + q + "hyperlink>" + run(q) +
               "</" + q + "p>";
      case 4:
        // The inner r and t inherit the default namespace from p, so "urn:no" makes the whole
        // paragraph foreign, not just its outer element.
        return "<p xmlns=\"" + std::string(pick({kWordNs, "urn:no"})) + "\"><r><t>" + text() +
               "</t></r></p>";
      default: {
        std::string out = "<" + q + "p" + (chance(20) ? " w:rsidR=\"00A1\"" : "") + ">" + space();
        const int runs = static_cast<int>(rng_() % 4);
        for (int i = 0; i < runs; ++i) out += run(q) + space();
        return out + "</" + q + "p>" + space();
      }
    }
  }
  // The damage can land in a comment or at the very end and leave the part well-formed. Nothing
  // here assumes it is broken; the DOM's verdict decides.
  std::string break_it(std::string s) {
    const std::size_t at = rng_() % (s.size() + 1);
    switch (rng_() % 6) {
      case 0:
        return s.substr(0, at);
      case 1:
        return s.insert(at, "<");
      case 2:
        return s.insert(at, "</x>");
      case 3:
        return s.insert(at, "<a b=\"1>");
      case 4:
        // The length is given explicitly because a plain "\0" literal would be read as an empty
        // string and insert nothing.
        return s.insert(at, std::string(1, '\0'));
      default:
        return s.insert(at, "<!x>");
    }
  }

  std::mt19937 rng_;
};

TEST(DocxStream, GeneratedPartsReadAsTheDomReadsThem) {
  PartGenerator gen(20261217);
  std::mt19937 pieces(7);
  int well_formed = 0;
  for (int i = 0; i < 4000; ++i) {
    const std::string xml = gen.part();
    const Reading dom = dom_reading(xml);
    // The piece limit cycles from 1 to 97, so parts 0, 97, 194 and so on are fed byte by byte.
    const Reading streamed = streamed_reading(xml, pieces, 1 + i % 97);
    SCOPED_TRACE(testing::Message() << "part " << i << ":\n" << xml);
    ASSERT_EQ(streamed.ok, dom.ok);
    ASSERT_EQ(streamed.text, dom.text);
    ASSERT_EQ(streamed.paragraphs, dom.paragraphs);
    well_formed += dom.ok;
  }
  // Two refused parts compare equal with nothing read, so this keeps the test from passing on
  // mostly broken input.
  EXPECT_GT(well_formed, 2000);
}

// The corpus DOCX files, read from their descriptors, give the text the DOM gave.
TEST(DocxStream, EveryCorpusDocxReadsAsBefore) {
  int read = 0;
  for (const auto& entry : fs::directory_iterator(QV_CORPUS_DIR)) {
    if (entry.path().extension() != ".docx") continue;
    SCOPED_TRACE(entry.path().filename().string());
    const int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    Result<DocxBodyText> streamed = docx_body_text(fd);
    ::close(fd);
    // The part itself, through the archive reader that is known to work on bytes in memory.
    std::string xml;
    {
      const std::string docx = test_support::read_file(entry.path());
      xml = test_support::zip_entry(docx, "word/document.xml");
    }
    if (xml.empty()) {
      EXPECT_FALSE(streamed);  // not a readable archive
      continue;
    }
    const Reading dom = dom_reading(xml);
    // Both readers must agree on acceptance. The error message is fetched only when the streamed
    // result holds an error.
    ASSERT_EQ(static_cast<bool>(streamed), dom.ok) << (streamed ? "" : streamed.error().message);
    if (!dom.ok) continue;
    EXPECT_EQ(streamed->text_start, dom.text);
    EXPECT_EQ(streamed->text_bytes, dom.text.size());
    EXPECT_EQ(streamed->paragraphs, dom.paragraphs);
    ++read;
  }
  // A missing or shrunken corpus would otherwise pass with few or no files compared.
  EXPECT_GE(read, 14);
}

// A long text is counted whole and kept as far as a reader can need it; invalid bytes across the
// pieces become the same replacement characters as in one piece.
TEST(DocxStream, LongTextsAreCountedWholeAndKeptInPart) {
  std::string text;
  // Every seventh piece is the first two bytes of a three-byte character. The "a" that follows
  // makes it invalid, so replacements occur throughout the 3 MiB.
  for (int i = 0; text.size() < (3u << 20); ++i) text += i % 7 == 0 ? "\xE2\x82" : "ab\xC3\xA9 ";
  const std::string xml = test_support::docx_document_xml(test_support::docx_paragraph({text}));
  const Reading dom = dom_reading(xml);
  ASSERT_TRUE(dom.ok);
  std::mt19937 rng(3);
  DocxBodyReader reader;
  for (std::size_t at = 0; at < xml.size();) {
    const std::size_t n = std::min(xml.size() - at, 1 + rng() % 100000);
    ASSERT_TRUE(reader.feed(std::string_view(xml).substr(at, n)));
    at += n;
  }
  ASSERT_TRUE(reader.finish()) << reader.message();
  const DocxBodyText r = reader.take_result();
  EXPECT_EQ(r.text_bytes, dom.text.size());
  // The kept start may end up to four bytes below the limit, which leaves room to stop before a
  // character that would not fit whole.
  EXPECT_GE(r.text_start.size(), kKeptDocxTextBytes - 4);
  EXPECT_LE(r.text_start.size(), kKeptDocxTextBytes);
  // Finding the first difference lets a failure print a few bytes around it instead of the whole
  // text.
  std::size_t diff = 0;
  while (diff < r.text_start.size() && r.text_start[diff] == dom.text[diff]) ++diff;
  EXPECT_EQ(diff, r.text_start.size())
      << testing::PrintToString(dom.text.substr(diff > 8 ? diff - 8 : 0, 24)) << " / "
      << testing::PrintToString(r.text_start.substr(diff > 8 ? diff - 8 : 0, 24));
}

// Parts in other encodings are read whole by the DOM itself.
TEST(DocxStream, PartsNotInUtf8AreReadByTheDom) {
  const std::string utf8 = test_support::docx_document_xml(test_support::docx_paragraph({"Grüße"}));
  std::string utf16 = "\xFF\xFE";
  for (char32_t c : std::u32string(U"<?xml version=\"1.0\" encoding=\"UTF-16\"?>")) {
    utf16 += static_cast<char>(c & 0xFF);
    utf16 += static_cast<char>(c >> 8);
  }
  // The UTF-8 declaration is cut off, since each variant puts its own encoding declaration in
  // front of the same body.
  const std::string body = utf8.substr(utf8.find("?>") + 2);
  std::u16string wide;
  for (std::size_t i = 0; i < body.size();) {  // the body is ASCII but for the one "ü" and "ß"
    const unsigned char c = static_cast<unsigned char>(body[i]);
    if (c < 0x80) {
      wide += static_cast<char16_t>(c);
      ++i;
    } else {
      // Joins a two-byte sequence into one unit: "ü" is C3 BC, giving 3 << 6 | 3C = FC. Longer
      // sequences would come out wrong, so the sample text must stay within two bytes.
      wide += static_cast<char16_t>(((c & 0x1F) << 6) |
                                    (static_cast<unsigned char>(body[i + 1]) & 0x3F));
      i += 2;
    }
  }
  for (char16_t c : wide) {
    utf16 += static_cast<char>(c & 0xFF);
    utf16 += static_cast<char>(c >> 8);
  }
  std::string latin1 = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + body;
  latin1.replace(latin1.find("\xC3\xBC"), 2, "\xFC");
  latin1.replace(latin1.find("\xC3\x9F"), 2, "\xDF");
  for (const std::string& xml : {utf16, latin1}) {
    DocxBodyReader reader;
    ASSERT_TRUE(reader.feed(xml));
    ASSERT_TRUE(reader.finish()) << reader.message();
    EXPECT_EQ(reader.take_result().text_start, "Grüße \n");
  }
}

// Deep nesting and huge tags end with a message instead of taking memory without bound.
TEST(DocxStream, NestingAndTagSizeAreBounded) {
  struct Case {
    const char* what;
    std::string xml;
    const char* message;
  } cases[] = {
      {"nested",
       "<a>" +
           [] {
             std::string s;
             // None of these elements is closed, so the part would be refused at its end anyway.
             // The expected message shows that the depth limit was what stopped it.
             for (int i = 0; i < 150000; ++i) s += "<b>";
             return s;
           }(),
       "Elements are nested too deeply"},
      {"huge tag", "<a b=\"" + std::string(2u << 20, 'v') + "\"/>", "A tag is longer than 1 MiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DocxBodyReader reader;
    bool ok = true;
    // The 2 MiB tag spans many pieces, so its length has to be tracked across calls to feed().
    // Feeding stops at the first refusal.
    for (std::size_t at = 0; ok && at < c.xml.size(); at += 65536) {
      ok = reader.feed(std::string_view(c.xml).substr(at, 65536));
    }
    ok = ok && reader.finish();
    EXPECT_FALSE(ok);
    EXPECT_EQ(reader.message(), c.message);
  }
}

}  // namespace
}  // namespace quelvora::indexer
