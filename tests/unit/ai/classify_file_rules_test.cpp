/*
 * Tests the local rules that surround file classification: sorting a path into a kind, deciding
 * whether OCR text is too thin, finding a year, naming a cluster and composing the text to embed.
 * The functions are called directly with literal inputs and depend on no file or service. Together
 * the rows fix how missing pieces behave, since an absent source, year or content must leave a
 * well-formed result.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ai/classify_file.h"

namespace quelvora::ai {
namespace {

// Only the extension of the last path component counts, in any letter case. A dot in a directory
// name does not help, `.png` is a name without an extension, and `a.tar.pdf` goes by its final
// part.
TEST(FileKind, Table) {
  struct Case {
    const char* path;
    const char* kind;
  };
  const Case cases[] = {
      {"/docs/a.pdf", "document"},
      {"/docs/B.PDF", "document"},
      {"notes.txt", "document"},
      {"x/report.Docx", "document"},
      {"/p/scan.JPG", "image"},
      {"a.jpeg", "image"},
      {"a.png", "image"},
      {"a.gif", "other"},
      {"a.md", "other"},
      {"/docs/noext", "other"},
      {"/docs/.png", "other"},
      {"/dir.pdf/file", "other"},
      {"/docs/a.tar.pdf", "document"},
      {"/docs/bad.\xFF", "other"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(file_kind(c.path), c.kind);
  }
}

// Twelve letters or digits are enough and eleven are not; spaces and punctuation add nothing.
// `ab-cd ef.gh ij,kl` has exactly twelve letters and passes, while twenty exclamation marks count
// as zero. Accented letters and non-Latin digits count too.
TEST(OcrTextInsufficient, Table) {
  struct Case {
    const char* text;
    bool insufficient;
  };
  const Case cases[] = {
      {"", true},
      {" \n\t ", true},
      {"Page 1", true},
      {"abcdefghijk", true},
      {"abcdefghijkl", false},
      {"  ab-cd ef.gh ij,kl  ", false},
      {"!!!!!!!!!!!!!!!!!!!!", true},
      {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"
       "\xC3\xA9",
       false},
      {"\xD9\xA1\xD9\xA2\xD9\xA3\xD9\xA4\xD9\xA5\xD9\xA6\xD9\xA7\xD9\xA8\xD9\xA9\xD9\xA0\xD9\xA1"
       "\xD9\xA2",
       false},  // twelve Arabic-Indic digits
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ocr_text_insufficient(c.text), c.insufficient);
  }
}

TEST(Years, DocumentDateThenEntityDatesThenFileName) {
  using Opt = std::optional<std::string>;
  EXPECT_EQ(year_of_date(Opt("2019-07-01")), "2019");
  EXPECT_EQ(year_of_date(Opt("0001-01-01")), "0001");
  EXPECT_EQ(year_of_date(Opt("July 2019")), std::nullopt);
  EXPECT_EQ(year_of_date(Opt("201")), std::nullopt);
  EXPECT_EQ(year_of_date(std::nullopt), std::nullopt);

  // Entries that do not start with a year are passed over, so the first usable one wins, not the
  // latest.
  EXPECT_EQ(year_from_dates({"July 2019", "2021-03-04", "2022-01-01"}), "2021");
  // Stricter than `year_of_date`, which accepts year 0001 above: implausibly early years are
  // dropped here.
  EXPECT_EQ(year_from_dates({"0001-01-01", "1899-01-01"}), std::nullopt);
  EXPECT_EQ(year_from_dates({"1999"}), "1999");
  EXPECT_EQ(year_from_dates({}), std::nullopt);

  // Returns the full date, not the year. The four digits in `IMG_0001` are not taken for one.
  EXPECT_EQ(date_from_filename("scan 2023-05-06.pdf"), "2023-05-06");
  EXPECT_EQ(date_from_filename("IMG_0001.png"), std::nullopt);
  EXPECT_EQ(date_from_filename("invoice.pdf"), std::nullopt);
}

// An empty or hyphen-only source drops its segment, so no double hyphen appears. Reports keep a
// single word of the source, as in `q3-tax-filing` giving `filing`, and fall back to `general`.
// For images, a source containing `unknown` anywhere, even inside `unknownish`, collapses to
// `unknown`.
TEST(BuildClusterName, Table) {
  struct Case {
    const char* type;
    const char* source;
    const char* year;
    const char* expected;
  };
  const Case cases[] = {
      {"Invoice", " ACME_Corp  Ltd ", "2024", "invoice-acme-corp-ltd-2024"},
      {"receipt", "", "2023", "receipt-2023"},
      {"report", "q3-tax-filing", "2023", "report-filing-2023"},
      {"report", "q3", "2023", "report-general-2023"},
      {"report", "", "2020", "report-general-2020"},
      {" Report ", "annual_report", "2021", "report-annual-2021"},
      {"image", "Some Unknown Game", "2026", "image-unknown-2026"},
      {"image", "unknownish", "2026", "image-unknown-2026"},
      {"contract", "--a--b--", "2022", "contract-a-b-2022"},
      {"contract", "---", "2022", "contract-2022"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(build_cluster_name(c.type, c.source, c.year), c.expected);
  }
}

// Absent entity fields keep their label with an empty value, so the layout is the same for each
// document. White space in the content, including a no-break space, shrinks to single spaces.
TEST(BuildEmbeddingText, ProfileLinesAndCollapsedContent) {
  ClassificationResult r;
  r.category = "invoice";
  r.cluster = "invoice-acme-2024";
  r.summary = "An invoice.";
  r.entities.vendor = "ACME";
  r.entities.dates = {"2024-01-01", "2024-02-01"};
  r.entities.contract_parties = {"A", "B"};
  EXPECT_EQ(build_embedding_text("a.pdf", "document", r, "  Line one\n\n\tline\xC2\xA0two  "),
            "filename: a.pdf\nfile_type: document\ncategory: invoice\ncluster: invoice-acme-2024\n"
            "summary: An invoice.\nentities:\n  vendor: ACME\n  total_amount: \n  currency: \n"
            "  dates: 2024-01-01, 2024-02-01\n  invoice_number: \n  contract_parties: A, B\n"
            "content: Line one line two");
  // Content of only white space removes the whole `content:` line instead of leaving an empty
  // label.
  const std::string blank = build_embedding_text("a.pdf", "document", r, " \n\t ");
  EXPECT_EQ(blank.find("content: "), std::string::npos);
  EXPECT_TRUE(blank.ends_with("\n  contract_parties: A, B"));

  std::string words;
  for (int i = 0; i < 5000; ++i) words += "w\xC3\xB6rd \n ";
  const std::string profile = build_embedding_text("a.pdf", "document", r, words);
  // Ten is the length of the searched marker, line break included.
  const std::string content = profile.substr(profile.find("\ncontent: ") + 10);
  std::string expected;
  for (int i = 0; i < 300; ++i) expected += i == 0 ? "w\xC3\xB6rd" : " w\xC3\xB6rd";
  // 300 words of 4 characters and 299 spaces make 1,499 characters; one more space ends it.
  EXPECT_EQ(content, expected + " ");
}

}  // namespace
}  // namespace quelvora::ai
