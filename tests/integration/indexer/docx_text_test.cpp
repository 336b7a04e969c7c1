/*
 * Runs the DOCX body-text parser on archives built in memory and compares the text, the paragraph
 * count or the failure it returns. Fixture helpers wrap body XML into a zip, or a test supplies
 * the whole document part itself when the root element or its namespaces matter. The parser takes
 * the archive as a byte string, so no test has to write a document to disk. The later tests vary
 * the container instead of the markup: its compression, a missing directory, a size limit and
 * reads from several threads at once.
 */
#include "extract/docx_text.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "support/docx_fixtures.h"
#include "support/test_kit.h"

namespace quelvora::indexer {
namespace {

using namespace quelvora::extract;  // the parsers the confined reader runs

using test_support::make_docx;
using test_support::make_zip;
using test_support::ZipMethod;

const char* kWordNs = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";

// The prefix x is fixed in the markup, so root_attrs must bind it; the paragraphs count as Word
// text when x stands for kWordNs.
std::string raw_document(const std::string& root_attrs, const std::string& body) {
  return std::string("<?xml version=\"1.0\"?>") + "<x:document " + root_attrs + "><x:body>" + body +
         "</x:body></x:document>";
}

TEST(DocxBodyText, ParagraphRunsAndWhatIsLeftOut) {
  using test_support::docx_paragraph;
  // Each text element gives its text plus one space and each paragraph ends in a newline, so this
  // reads as "Hello World \n". The white space case follows the same rule: three spaces of text
  // and the spaces added after "a" and after the run itself put five between the letters.
  const std::string hello_world = "<w:p><w:r><w:t>Hello</w:t><w:t>World</w:t></w:r></w:p>";
  struct Case {
    const char* name;
    std::string body;
    std::string text;
    std::size_t paragraphs;
  } cases[] = {
      {"two paragraphs", hello_world + hello_world, "Hello World \nHello World \n", 2},
      {"split word", docx_paragraph({"Hel", "lo"}), "Hel lo \n", 1},
      {"white space run kept", docx_paragraph({"a", "   ", "b"}), "a     b \n", 1},
      {"empty paragraph", "<w:p/>", "\n", 1},
      {"table left out",
       "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>cell</w:t></w:r></w:p></w:tc></w:tr></w:tbl>", "", 0},
      {"nested runs left out",
       "<w:p><w:hyperlink><w:r><w:t>link</w:t></w:r></w:hyperlink><w:ins><w:r><w:t>ins</w:t></w:r>"
       "</w:ins><w:r><w:t>plain</w:t></w:r></w:p>",
       "plain \n", 1},
      {"tabs breaks deleted text left out",
       "<w:p><w:r><w:tab/><w:t>a</w:t><w:br/><w:delText>gone</w:delText><w:instrText>PAGE"
       "</w:instrText></w:r></w:p>",
       "a \n", 1},
      {"content control left out",
       "<w:sdt><w:sdtContent>" + docx_paragraph({"x"}) + "</w:sdtContent></w:sdt>", "", 0},
      {"escapes decoded", docx_paragraph({"A &amp; B &lt;C&gt; &#x263A;"}), "A & B <C> \u263A \n",
       1},
      {"cdata", "<w:p><w:r><w:t><![CDATA[x<y]]></w:t></w:r></w:p>", "x<y \n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<DocxBodyText> r = docx_body_text(make_docx(c.body));
    ASSERT_OK(r);
    EXPECT_EQ(r->text_start, c.text);
    // An empty paragraph still counts as one, while paragraphs inside a table or a content control
    // count as none.
    EXPECT_EQ(r->paragraphs, c.paragraphs);
  }
}

TEST(DocxBodyText, NamespaceByUriNotPrefix) {
  const std::string p = "<x:p><x:r><x:t>ok</x:t></x:r></x:p>";
  struct Case {
    const char* name;
    std::string xml;
    std::string text;
  } cases[] = {
      {"other prefix", raw_document(std::string("xmlns:x=\"") + kWordNs + "\"", p), "ok \n"},
      {"w prefix bound elsewhere",
       "<w:document "
       "xmlns:w=\"urn:other\"><w:body><w:p><w:r><w:t>no</w:t></w:r></w:p></w:body></w:document>",
       ""},
      {"default namespace", test_support::docx_document_xml("<p><r><t>dflt</t></r></p>", ""),
       "dflt \n"},
      {"redeclared on the paragraph",
       raw_document(std::string("xmlns:x=\"") + kWordNs + "\"",
                    "<x:p xmlns:x=\"urn:other\"><x:r><x:t>no</x:t></x:r></x:p>" + p),
       "ok \n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The part is zipped as written, so the root element and its namespace bindings are those of
    // the case.
    Result<DocxBodyText> r = docx_body_text(make_zip({{"word/document.xml", c.xml}}));
    ASSERT_OK(r);
    EXPECT_EQ(r->text_start, c.text);
  }
}

TEST(DocxBodyText, EveryEntryCompression) {
  for (ZipMethod m :
       {ZipMethod::kStore, ZipMethod::kDeflate, ZipMethod::kBzip2, ZipMethod::kZstd}) {
    SCOPED_TRACE(static_cast<int>(m));
    Result<DocxBodyText> r =
        docx_body_text(make_docx(test_support::docx_paragraph({"packed"}), {}, m));
    ASSERT_OK(r);
    EXPECT_EQ(r->text_start, "packed \n");
  }
}

TEST(DocxBodyText, EntitiesAreNeverExpanded) {
  // The entities nest: a is 10 characters, b is ten times a and c ten times b, so expanding the
  // single reference to c would give 1000 characters.
  const std::string laughs =
      "<?xml version=\"1.0\"?><!DOCTYPE w:document [<!ENTITY a \"aaaaaaaaaa\">"
      "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c "
      "\"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">]>"
      "<w:document xmlns:w=\"" +
      std::string(kWordNs) +
      "\"><w:body><w:p><w:r><w:t>&c;</w:t></w:r></w:p></w:body></w:document>";
  Result<DocxBodyText> r = docx_body_text(make_zip({{"word/document.xml", laughs}}));
  // Refusing the document and reading it without expansion both pass; four letters in a row are
  // enough to show that an entity was replaced.
  if (r) {
    EXPECT_EQ(r->text_start.find("aaaa"), std::string::npos) << r->text_start;
  }
}

TEST(DocxBodyText, BadArchivesFailWithAMessage) {
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"not a zip", "This is plain text, not an archive."},
      {"no document part", make_zip({{"word/other.xml", "<x/>"}})},
      {"malformed xml", make_zip({{"word/document.xml", "<w:document><w:body>"}})},
      {"truncated zip", make_docx(test_support::docx_paragraph({"x"})).substr(0, 60)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<DocxBodyText> r = docx_body_text(c.bytes);
    // The error may be read only once the result is known to be a failure, so this check has to
    // stop the test.
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().message.empty());
  }
}

TEST(DocxBodyText, ArchiveWithoutCentralDirectoryIsReadFromItsLocalHeaders) {
  const std::string docx = make_docx(test_support::docx_paragraph({"kept"}));
  // These four bytes open a central directory record in a zip, so the cut keeps the local headers
  // with their data and drops the index behind them.
  Result<DocxBodyText> r = docx_body_text(docx.substr(0, docx.find("PK\x01\x02")));
  ASSERT_OK(r);
  EXPECT_EQ(r->text_start, "kept \n");
}

TEST(DocxBodyText, OversizedDocumentPartIsRefused) {
  // The padding puts the document part above 4096 bytes however small the archive packs it,
  // because the limit counts decompressed bytes.
  const std::string docx = make_docx(std::string(5000, ' ') + test_support::docx_paragraph({"x"}));
  ::testing::internal::CaptureStderr();
  Result<DocxBodyText> r = docx_body_text(docx, 4096);
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(r);
  EXPECT_NE(log.find("[DOCX] Skipping word/document.xml: more than 4096 bytes when decompressed"),
            std::string::npos)
      << log;
  // The same bytes pass under a 1 MiB limit, which ties the refusal above to the limit and not to
  // the document.
  EXPECT_TRUE(docx_body_text(docx, 1 << 20));
}

// Large documents read side by side, each in bounded memory, and small ones beside them.
TEST(DocxBodyText, ManyLargeDocumentsReadSideBySide) {
  // The 24 MiB of spaces sit in the body outside the paragraph, so they have to be read through
  // but add nothing to the expected text.
  const std::string big =
      make_docx(std::string(24 << 20, ' ') + test_support::docx_paragraph({"large"}));
  const std::string small = make_docx(test_support::docx_paragraph({"small"}));
  // Sized before the threads start: each thread assigns its own element, so no lock is needed as
  // long as the vector does not grow.
  std::vector<std::string> texts(12);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    threads.emplace_back([&, i] {
      // Indexes 0, 3, 6 and 9 read the small document and the other eight the large one. An error
      // is stored as text, so it surfaces in the comparison on the main thread.
      Result<DocxBodyText> r = docx_body_text(i % 3 == 0 ? small : big);
      texts[i] = r ? r->text_start : "error: " + r.error().message;
    });
  }
  // Joining has to come before the checks, since the threads write into texts and hold references
  // to it and to both archives.
  for (auto& t : threads) t.join();
  for (std::size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(texts[i], i % 3 == 0 ? "small \n" : "large \n") << i;
  }
}

}  // namespace
}  // namespace quelvora::indexer
