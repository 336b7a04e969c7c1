/*
 * Tests how a model's JSON reply becomes a `ClassificationResult`. The first tables cover the
 * helpers on their own: category, cluster type and source, amounts, totals and the document date.
 * The later tests send whole replies through `read_classification_reply`, which applies those
 * helpers, fills gaps from the `ClassifyInput`, and logs a shortened copy of the reply. The
 * running theme is tolerance: values of the wrong type fall back to defaults, and only text that
 * does not parse as JSON is an error.
 */
#include "ai/classify_reply.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "support/test_kit.h"

namespace quelvora::ai {
namespace {

// The raw name is trimmed, lower-cased and has spaces and hyphens turned into underscores before
// lookup. A built-in name wins first, so `invoice` stays lower-case even when `Invoice` is
// visible. Visible names come next and return their own spelling, which is why `Receipt` maps to
// `bill` only when the user has no such category. Synonyms follow, and `other` catches the rest.
TEST(NormalizeCategory, Table) {
  struct Case {
    const char* raw;
    std::vector<std::string> visible;
    const char* expected;
  };
  const Case cases[] = {
      {" Bank Statement ", {}, "bank_statement"},
      {"Credit-Note", {}, "invoice"},
      {"Receipt", {}, "bill"},
      {"Receipt", {"Invoices", "Receipt"}, "Receipt"},
      {"receipt", {"RECEIPT"}, "RECEIPT"},
      {"INVOICES", {"Invoices"}, "Invoices"},
      {"invoice", {"Invoice"}, "invoice"},
      {"INVOICE", {}, "invoice"},
      {"tax form", {}, "tax_document"},
      {"Pay-Stub", {}, "payroll"},
      {"Screenshots", {}, "image"},
      {"slide deck", {}, "presentation"},
      {"HR", {}, "employee_record"},
      // A visible name's key is not trimmed, so " Travel" never matches "travel".
      {"travel", {" Travel"}, "other"},
      {"Travel Plans", {"travel-plans"}, "travel-plans"},
      {"something new", {}, "other"},
      {"", {}, "other"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(normalize_category(c.raw, c.visible), c.expected);
  }
}

// Words the model copies from the prompt, such as `category` or `placeholder`, and an empty value
// count as no answer. An image file type, including `PNG` or `webp`, then gives `image`, even over
// the category `receipt`. Otherwise the lower-cased category is used, with its spaces kept. A real
// answer like `vacation` stands even for an image.
TEST(NormalizeClusterType, Table) {
  struct Case {
    const char* raw;
    const char* category;
    const char* file_type;
    const char* expected;
  };
  const Case cases[] = {
      {"Category-Name", "receipt", "image", "image"},
      {"", "contract", "document", "contract"},
      {"  Invoice ", "bill", "document", "invoice"},
      {"placeholder", "Receipts", "document", "receipts"},
      {"document", "other", "PNG", "image"},
      {"category", "report", "webp", "image"},
      {"CATEGORY", "Travel Plans", "other", "travel plans"},
      {"vacation", "image", "image", "vacation"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(normalize_cluster_type(c.raw, c.category, c.file_type), c.expected);
  }
}

// Runs of other characters become one hyphen and none remains at the ends, so `-desktop..capture-`
// gives `desktop-capture` and `---` gives an empty string. Letters outside ASCII are kept and
// lower-cased, as Ü to ü, but the trademark sign is treated as a separator.
TEST(NormalizeClusterSource, Table) {
  struct Case {
    const char* raw;
    const char* expected;
  };
  const Case cases[] = {
      {"Amazon Web_Services!", "amazon-web-services"},
      {"---", ""},
      {"", ""},
      {"  League of  Legends  ", "league-of-legends"},
      {"-desktop..capture-", "desktop-capture"},
      {"\xC3\x9C"
       "ber Stra\xC3\x9F"
       "e 42",
       "\xC3\xBC"
       "ber-stra\xC3\x9F"
       "e-42"},
      {"caf\xC3\xA9\xE2\x84\xA2", "caf\xC3\xA9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(normalize_cluster_source(c.raw), c.expected);
  }
}

// Labels are ranked, and a later line replaces an earlier find only with a stronger label. `Total:
// 100.00 USD` followed by `Amount due 90.00` yields 90.00 with no currency, because the currency
// belongs to the winning find and is not borrowed from another line. Lines naming VAT, tax or a
// subtotal are left out of this ranking. If no total line gives an amount, the whole text is
// searched, skipped lines included, for an amount with a currency.
TEST(ExtractTotalAmount, Table) {
  struct Case {
    const char* name;
    const char* text;
    std::optional<AmountFind> expected;
  };
  const std::optional<std::string> none;
  const Case cases[] = {
      {"grand total with symbol", "Items\nGrand Total: \xE2\x82\xAC 1.234,56\n",
       AmountFind{"1234.56", "EUR"}},
      {"amount due beats an earlier plain total", "Total: 100.00 USD\nAmount due 90.00",
       AmountFind{"90.00", none}},
      {"first of two grand totals", "Grand total 10.00\nGrand total 20.00",
       AmountFind{"10.00", none}},
      {"a tie keeps the earlier find", "Total 1.00\nTotal 2.00", AmountFind{"1.00", none}},
      {"balance due beats amount due", "Amount due 5.00\nBalance due 7.00 gbp",
       AmountFind{"7.00", "GBP"}},
      {"lines naming vat, tax or a subtotal are skipped",
       "Subtotal 80.00\nTotal incl. VAT 121.00\nTax total 21.00\nSub-total 1.00\nTotal 100.00",
       AmountFind{"100.00", none}},
      {"a skipped line can still give the whole-text fallback", "Total incl. VAT 121.00 EUR",
       AmountFind{"121.00", "EUR"}},
      {"no total line: first amount with a code in the text", "Paid by card\nSum 45,90 eur\n",
       AmountFind{"45.90", "EUR"}},
      {"a total word but no labelled match: symbol and amount",
       "Totals \xC2\xA3"
       "3.50",
       AmountFind{"3.50", "GBP"}},
      {"a total line with the amount before the label", "\xE2\x82\xAC 75,00 amount due",
       AmountFind{"75.00", "EUR"}},
      {"an unlabelled find never replaces an earlier one", "Totals $3.00\nTotal 4.00",
       AmountFind{"3.00", "USD"}},
      {"thousands groups with spaces", "Balance due: 1 234,56 EUR", AmountFind{"1234.56", "EUR"}},
      {"grouped dollars", "Invoice total $1,500.00", AmountFind{"1500.00", "USD"}},
      {"CRLF lines", "Header\r\nTOTAL DUE  42.10\r\n", AmountFind{"42.10", none}},
      {"nothing", "Hello world\nNo figures here", std::nullopt},
      {"a total line without digits", "Total: see attached", std::nullopt},
      // Ungrouped amounts of four or more digits are taken whole.
      {"ungrouped with decimals", "Total: 1234.56 EUR", AmountFind{"1234.56", "EUR"}},
      {"ungrouped whole number", "Amount due: 2500", AmountFind{"2500", none}},
      {"ungrouped after a symbol",
       "Totals: \xE2\x82\xAC"
       "12345.60",
       AmountFind{"12345.60", "EUR"}},
      {"ungrouped before a code", "Totals 1234.56 GBP", AmountFind{"1234.56", "GBP"}},
      {"ungrouped in the whole-text fallback", "Charged 98765.43 USD today",
       AmountFind{"98765.43", "USD"}},
      {"ungrouped with a decimal comma", "Grand total 1234,50", AmountFind{"1234.50", none}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(extract_total_amount(c.text), c.expected);
  }
}

// The last separator becomes the decimal point and earlier ones are removed: `1.234.567` turns
// into `1234.567` and `1,234,567.89` into `1234567.89`. A lone comma follows the same rule, so
// `1,234` reads as `1.234`. Spaces, including no-break spaces, vanish. No decimals are added, so
// `2500` and `12.5` keep their form.
TEST(NormalizeAmount, Table) {
  struct Case {
    const char* raw;
    const char* expected;
  };
  const Case cases[] = {
      {"1,234.56", "1234.56"},
      {"1.234,56", "1234.56"},
      {"1 234,56", "1234.56"},
      {"12,50", "12.50"},
      {"1.234.567", "1234.567"},
      {"1,234", "1.234"},
      {" 1\xC2\xA0"
       "234,56 ",
       "1234.56"},
      {"2500", "2500"},
      {"12.5", "12.5"},
      {"", ""},
      {"1,234,567.89", "1234567.89"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(normalize_amount(c.raw), c.expected);
  }
}

// Summary and date list are updated independently. The note is added only when the summary does
// not contain the date, and the date is appended only when the list lacks it, at the end and
// without sorting. The last row follows from string search: an empty date is found in any summary,
// so no note appears, yet the empty string still joins the list.
TEST(DocumentDate, SummaryAndDatesTable) {
  struct Case {
    const char* name;
    std::string summary;
    std::vector<std::string> dates;
    std::string date;
    std::string expected_summary;
    std::vector<std::string> expected_dates;
  };
  const Case cases[] = {
      {"a note after a summary without its trailing space",
       "Invoice from ACME. ",
       {},
       "2024-03-01",
       "Invoice from ACME. Detected document date: 2024-03-01.",
       {"2024-03-01"}},
      {"a summary that mentions the date stays",
       "Issued 2024-03-01 by ACME.",
       {"2024-01-01", "2024-03-01"},
       "2024-03-01",
       "Issued 2024-03-01 by ACME.",
       {"2024-01-01", "2024-03-01"}},
      {"an empty summary",
       "",
       {"2023-12-31"},
       "2024-03-01",
       "Detected document date: 2024-03-01.",
       {"2023-12-31", "2024-03-01"}},
      {"an empty date counts as contained", "Some text", {}, "", "Some text", {""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClassificationResult r;
    r.summary = c.summary;
    r.entities.dates = c.dates;
    apply_document_date(r, c.date);
    EXPECT_EQ(r.summary, c.expected_summary);
    EXPECT_EQ(r.entities.dates, c.expected_dates);
  }
}

// Sets no visible categories and no document date, so tests built on it see only built-in names
// and no date note unless they add them.
ClassifyInput input(const std::string& text = "", const std::string& file_type = "document") {
  ClassifyInput in;
  in.file_name = "f.pdf";
  in.text = text;
  in.file_type = file_type;
  return in;
}

// Out-of-range numbers are pulled to 0 or 1, while a missing value or one of another type gives
// 0.5. The string `"0.9"` is therefore not converted.
TEST(ReadClassificationReply, ConfidenceIsBoundedAndFinite) {
  struct Case {
    const char* reply;
    double expected;
  };
  const Case cases[] = {
      {R"({"confidence": 1.7})", 1.0},   {R"({"confidence": -3})", 0.0},
      {R"({"confidence": "0.9"})", 0.5}, {R"({"confidence": 0.25})", 0.25},
      {R"({"confidence": 1})", 1.0},     {R"({})", 0.5},
      {R"({"confidence": null})", 0.5},  {R"({"confidence": 1.0000000001})", 1.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    auto r = read_classification_reply(c.reply, input());
    ASSERT_OK(r);
    EXPECT_EQ(r->confidence, c.expected);
  }
  // The JSON reader refuses numbers beyond a double's range; a value that is still not finite
  // is never stored as such.
  EXPECT_EQ(clamp_confidence(std::numeric_limits<double>::quiet_NaN()), 0.0);
  // Positive infinity gives 0.0, unlike a large finite value such as 1.7, which gives 1.0. The
  // finite check has to come before the clamping.
  EXPECT_EQ(clamp_confidence(std::numeric_limits<double>::infinity()), 0.0);
  EXPECT_EQ(clamp_confidence(-std::numeric_limits<double>::infinity()), 0.0);
  // A number the parser refuses fails the whole reply, not just this field.
  EXPECT_FALSE(read_classification_reply(R"({"confidence": 1e999})", input()));
}

// The reply mixes good and bad values on purpose. The number 12.5 is not accepted as
// `total_amount`, and 7, null and the object are dropped from their lists while their neighbours
// stay.
TEST(ReadClassificationReply, ReadsEveryValueByKeyWithDefaults) {
  auto full = read_classification_reply(
      R"({"category":"Receipt","cluster":"ignored","cluster_type":" Bill ","cluster_source":"Corner Shop",
          "confidence":0.8,"summary":"A receipt.",
          "entities":{"vendor":"Shop","total_amount":12.5,"currency":"EUR","dates":["2024-01-02",7,null],
                      "invoice_number":"R-1","contract_parties":["A",{"b":1},"C"]}})",
      input());
  ASSERT_OK(full);
  // `cluster` is left empty here, so the reply's own `cluster` value must not be copied.
  // `total_amount` also stays empty: a bill triggers a search for a total, but the input text has
  // none.
  ClassificationResult expected;
  expected.category = "bill";
  expected.cluster_type = "bill";
  expected.cluster_source = "corner-shop";
  expected.confidence = 0.8;
  expected.summary = "A receipt.";
  expected.entities = {"Shop", std::nullopt, "EUR", {"2024-01-02"}, "R-1", {"A", "C"}};
  EXPECT_EQ(*full, expected);

  // Valid JSON of the wrong shape is not an error. The input is an image, so the missing cluster
  // type becomes `image` while the category stays `other`.
  for (const char* reply : {"[]", "null", R"({"category":5,"entities":"none"})"}) {
    SCOPED_TRACE(reply);
    auto r = read_classification_reply(reply, input("", "image"));
    ASSERT_OK(r);
    ClassificationResult defaults;
    defaults.category = "other";
    defaults.cluster_type = "image";
    defaults.confidence = 0.5;
    EXPECT_EQ(*r, defaults);
  }
  auto bad = read_classification_reply("not json", input());
  ASSERT_FALSE(bad);
  EXPECT_FALSE(bad.error().message.empty());
}

// The search runs after the category is normalized, so `receipts` counts as a bill. A blank or
// numeric total counts as missing. Currency is filled only together with a found total and only if
// the reply gave none: `USD` survives the euro sign in the text, and a given total of `10` leaves
// the currency empty.
TEST(ReadClassificationReply, FillsAMissingTotalForInvoicesAndBills) {
  struct Case {
    const char* name;
    const char* reply;
    std::optional<std::string> amount, currency;
  };
  const char* text = "ACME\nGrand Total: \xE2\x82\xAC 1.234,56\n";
  const Case cases[] = {
      {"blank total, no currency", R"({"category":"invoice","entities":{"total_amount":"  "}})",
       "1234.56", "EUR"},
      {"the reply's currency stays", R"({"category":"bill","entities":{"currency":"USD"}})",
       "1234.56", "USD"},
      {"a total as a number is dropped, then found",
       R"({"category":"invoice","entities":{"total_amount":99}})", "1234.56", "EUR"},
      {"a given total stays", R"({"category":"invoice","entities":{"total_amount":"10"}})", "10",
       std::nullopt},
      {"not an invoice or bill", R"({"category":"contract"})", std::nullopt, std::nullopt},
      {"a synonym that maps to bill", R"({"category":"receipts"})", "1234.56", "EUR"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = read_classification_reply(c.reply, input(text));
    ASSERT_OK(r);
    EXPECT_EQ(r->entities.total_amount, c.amount);
    EXPECT_EQ(r->entities.currency, c.currency);
  }
}

// The reader applies the date step to the parsed reply, appending to the dates the model gave.
TEST(ReadClassificationReply, CarriesTheDocumentDate) {
  ClassifyInput in = input();
  in.document_date = "2024-03-01";
  auto r = read_classification_reply(
      R"({"summary":"Invoice. ","entities":{"dates":["2024-02-01"]}})", in);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->summary, "Invoice. Detected document date: 2024-03-01.");
  EXPECT_EQ(r->entities.dates, (std::vector<std::string>{"2024-02-01", "2024-03-01"}));
  // Without a document date the summary is untouched, down to its trailing space, which the note
  // would have removed.
  auto none = read_classification_reply(R"({"summary":"Invoice. "})", input());
  ASSERT_TRUE(none);
  EXPECT_EQ(none->summary, "Invoice. ");
  EXPECT_TRUE(none->entities.dates.empty());
}

// Only the log is shortened; the reply is still parsed whole. It has 2,097,166 bytes, 14 of them
// JSON around the 2 MiB value, so the note counts 2,031,630 left out.
TEST(ReadClassificationReply, LogsABoundedExcerptOfAHugeReply) {
  const std::string reply = R"({"summary":")" + std::string(2 * 1024 * 1024, 's') + R"("})";
  ::testing::internal::CaptureStderr();
  auto r = read_classification_reply(reply, input());
  // Capturing ends before the first assertion, because an early return while it is active would
  // leave stderr redirected for later tests.
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_OK(r);
  EXPECT_EQ(log, "[AI] ========== AI RESPONSE ==========\n[AI] Raw response:\n" +
                     reply.substr(0, 64 * 1024) + " [... " +
                     std::to_string(reply.size() - 64 * 1024) + " more bytes left out]\n[AI] " +
                     std::string(36, '=') + "\n\n");
}

}  // namespace
}  // namespace quelvora::ai
