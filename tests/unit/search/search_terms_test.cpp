/*
 * Covers the path from a typed query to the records that pass. The query becomes a quoted
 * full-text expression and, separately, a list of lower-case words; apply_search_filters then runs
 * each record through the keyword test, if it is on, and through matches_filters. Date bounds are
 * read as whole periods and compared with the same date that orders results. The log lines on
 * stderr are part of the expected behaviour, so tests capture them and compare the exact text.
 */
#include "search/search_terms.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quelvora::search {
namespace {

using Words = std::vector<std::string>;

// Category, cluster and entities default to absent, not to empty text, because the filters and the
// log treat the two differently in places.
FileRecord record(std::string filename, std::optional<std::string> category = std::nullopt,
                  std::optional<std::string> cluster = std::nullopt,
                  std::optional<std::string> entities = std::nullopt) {
  FileRecord r;
  r.filename = std::move(filename);
  r.path = "/docs/" + r.filename;
  r.category = std::move(category);
  r.cluster = std::move(cluster);
  r.entities = std::move(entities);
  return r;
}

// Double quotes, parentheses, * and ^ act as separators, and each run of separators becomes one
// space: a*^()"b gives "a b". Other punctuation stays, harmless inside the quotes. When nothing is
// left the result is an empty string without quotes, not an empty quoted phrase.
TEST(FtsExpression, QuotesEverythingAsOneStringSoNoWordIsAnOperator) {
  struct Case {
    const char* query;
    const char* expression;
  } cases[] = {
      {"invoice", "\"invoice\""},
      {"invoice acme", "\"invoice acme\""},
      {"  invoice \t\n acme  ", "\"invoice acme\""},
      // Words FTS5 would read as syntax or reject outright.
      {"report.pdf", "\"report.pdf\""},
      {"e-mail", "\"e-mail\""},
      {"ACME's", "\"ACME's\""},
      {"50%", "\"50%\""},
      {"AND", "\"AND\""},
      {"a OR b NOT c", "\"a OR b NOT c\""},
      {"filename:x", "\"filename:x\""},
      {"{filename summary}:x", "\"{filename summary}:x\""},
      {"\"unbalanced", "\"unbalanced\""},
      {"NEAR(a b)", "\"NEAR a b\""},
      {"-invoice +acme", "\"-invoice +acme\""},
      {"inv*", "\"inv\""},
      {"^start", "\"start\""},
      {"a*^()\"b", "\"a b\""},
      // Nothing left: the LIKE road answers directly.
      {"*", ""},
      {"\"()\" ^ *", ""},
      {"", ""},
      {"   ", ""},
      // Unicode white space separates too (ideographic space, no-break space).
      {"x\u3000y\u00a0z", "\"x y z\""},
      {"Müller Straße", "\"Müller Straße\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(fts_match_expression(c.query), c.expression);
  }
  // A NUL separates like white space.
  using namespace std::string_literals;
  // These cases stand outside the table because its const char* fields would end at the first NUL;
  // the s suffix keeps the whole length.
  EXPECT_EQ(fts_match_expression("north\0supplies"s), "\"north supplies\"");
  EXPECT_EQ(fts_match_expression("inv\0"s), "\"inv\"");
  EXPECT_EQ(fts_match_expression("\0 \0"s), "");
}

// Words split at anything that is neither letter nor number, and those of a single byte are
// dropped, so "e-mail" leaves "mail" and "ü", at two bytes, stays. One final "s" goes from words
// longer than four bytes, with no grammar behind it: "buses" gives "buse". Repeats are removed
// after that step, so "files file" yields one word, and the first occurrence sets the order.
TEST(TokenizeQuery, LowerCasesSplitsDropsShortWordsPluralsAndRepeats) {
  struct Case {
    const char* query;
    Words words;
  } cases[] = {
      {"Invoices from ACME, invoice 2024", {"invoice", "from", "acme", "2024"}},
      {"Reports", {"report"}},
      {"bus", {"bus"}},
      {"buses", {"buse"}},
      {"news", {"news"}},   // 4 bytes: keeps its "s"
      {"class", {"clas"}},  // 5 bytes
      {"a", {}},
      {"a b c", {}},
      {"!!! ... ???", {}},
      {"", {}},
      {"report.pdf e-mail ACME's 50%", {"report", "pdf", "mail", "acme", "50"}},
      {"ÉTÉ été Été", {"été"}},  // full Unicode lower-casing
      {"Größe", {"größe"}},
      {"ü", {"ü"}},  // one character, 2 bytes
      {"東京 2024年", {"東京", "2024年"}},
      {"x2 ab_cd", {"x2", "ab", "cd"}},  // "_" separates
      {"files file", {"file"}},
      {"file files", {"file"}},
      {"①②", {"①②"}},  // other numbers count as digits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(tokenize_query(c.query), c.words);
  }
}

// One matching word is enough, and it may match inside a longer one: "contr" is found in the
// category "contract" although "invoice" is found nowhere.
TEST(KeywordPrefilter, LooksForAWordInNameClusterOrCategoryAndLogsEachTest) {
  struct Case {
    FileRecord file;
    Words words;
    bool pass;
  } cases[] = {
      {record("Invoice_2024.pdf"), {"invoice"}, true},
      {record("scan.pdf", "Invoice"), {"invoice"}, true},
      {record("scan.pdf", std::nullopt, "ACME Corp"), {"acme"}, true},
      {record("scan.pdf", "contract", "acme"), {"invoice", "tax"}, false},
      {record("scan.pdf", "contract", "acme"), {"invoice", "contr"}, true},
      {record("scan.pdf"), {}, true},
  };
  for (const Case& c : cases) {
    // The word count is added because several cases share the name scan.pdf.
    SCOPED_TRACE(c.file.filename + " " + std::to_string(c.words.size()));
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(keyword_prefilter("The Query", c.file, c.words), c.pass);
    std::string err = ::testing::internal::GetCapturedStderr();
    // Without words the record passes before anything is logged.
    if (c.words.empty()) {
      EXPECT_EQ(err, "");
    } else {
      // An absent cluster or category is logged as an empty pair of quotes, the same as an empty
      // one.
      EXPECT_EQ(err, "PREFILTER: query='The Query' filename='" + c.file.filename + "' cluster='" +
                         c.file.cluster.value_or("") + "' category='" +
                         c.file.category.value_or("") + "' PASS=" + (c.pass ? "true" : "false") +
                         "\n");
    }
  }
}

// Each field has its own rule. Category is whole-text equality with Unicode case ignored and no
// trimming; cluster ignores case for ASCII letters only, so "été" and "ÉTÉ" differ; vendor is a
// case-blind substring of the vendor string in the entities JSON. All filters that are set must
// hold. An empty vendor passes before the JSON matters, while a vendor that is a number never
// matches.
TEST(MatchesFilters, CategoryClusterAndVendorAsEachCompares) {
  auto filters = [](std::optional<std::string> category, std::optional<std::string> cluster,
                    std::optional<std::string> vendor) {
    ActionFilters f;
    f.category = std::move(category);
    f.cluster = std::move(cluster);
    f.vendor = std::move(vendor);
    return f;
  };
  const std::string acme = R"({"vendor":"ACME Corp Ltd","total_amount":null})";
  struct Case {
    const char* name;
    FileRecord file;
    ActionFilters f;
    bool pass;
  } cases[] = {
      {"no filters", record("a.pdf"), {}, true},
      {"category any case", record("a.pdf", "invoice"), filters("Invoice", {}, {}), true},
      {"category unicode case", record("a.pdf", "ÉTÉ"), filters("été", {}, {}), true},
      {"category is equality", record("a.pdf", "invoices"), filters("invoice", {}, {}), false},
      {"category not trimmed", record("a.pdf", "invoice"), filters(" invoice", {}, {}), false},
      {"absent category is empty", record("a.pdf"), filters("", {}, {}), true},
      {"absent category fails", record("a.pdf"), filters("invoice", {}, {}), false},
      {"cluster ascii case", record("a.pdf", {}, "acme"), filters({}, "ACME", {}), true},
      {"cluster non-ascii case differs", record("a.pdf", {}, "été"), filters({}, "ÉTÉ", {}), false},
      {"vendor contained", record("a.pdf", {}, {}, acme), filters({}, {}, "acme"), true},
      {"vendor elsewhere", record("a.pdf", {}, {}, acme), filters({}, {}, "globex"), false},
      {"empty vendor always", record("a.pdf", {}, {}, "not json"), filters({}, {}, ""), true},
      {"entities not json", record("a.pdf", {}, {}, "not json"), filters({}, {}, "a"), false},
      {"vendor not a string", record("a.pdf", {}, {}, R"({"vendor":7})"), filters({}, {}, "7"),
       false},
      {"entities absent", record("a.pdf"), filters({}, {}, "acme"), false},
      {"all three", record("a.pdf", "Invoice", "acme", acme), filters("INVOICE", "Acme", "corp"),
       true},
      {"one of three fails", record("a.pdf", "Invoice", "acme", acme),
       filters("INVOICE", "globex", "corp"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(matches_filters(c.file, c.f), c.pass);
  }
  // The limit plays no part here.
  ActionFilters limited;
  // A limit of 0 would reject everything if it were applied per record.
  limited.limit = 0;
  EXPECT_TRUE(matches_filters(record("a.pdf"), limited));
}

// A bound keeps both ends of its period so that a lower bound can use the first day and an upper
// bound the last. Month lengths follow the calendar: February 2024 ends on the 29th, and
// 2023-02-29 is refused. Surrounding spaces are allowed, but other separators, unpadded months and
// times are not, although date sort keys accept some of these.
TEST(DateBounds, YearMonthOrDayAsTheFirstAndLastDayOfTheirPeriod) {
  struct Case {
    const char* text;
    std::optional<DateBound> bound;
  } cases[] = {
      {"2024", DateBound{"2024-01-01", "2024-12-31"}},
      {"2024-02", DateBound{"2024-02-01", "2024-02-29"}},
      {"2023-02", DateBound{"2023-02-01", "2023-02-28"}},
      {"2024-04", DateBound{"2024-04-01", "2024-04-30"}},
      {"2024-03-15", DateBound{"2024-03-15", "2024-03-15"}},
      {" 2024-12 ", DateBound{"2024-12-01", "2024-12-31"}},
      {"2024-13", std::nullopt},
      {"2024-00", std::nullopt},
      {"2023-02-29", std::nullopt},
      {"2024-3", std::nullopt},
      {"2024/03/15", std::nullopt},
      {"15.03.2024", std::nullopt},
      {"2024-03-15T00:00:00Z", std::nullopt},
      {"last year", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = read_date_bound(c.text);
    // Must stop the test on a mismatch, because the lines below read both optionals after checking
    // only one.
    ASSERT_EQ(got.has_value(), c.bound.has_value());
    if (got) {
      EXPECT_EQ(got->first_day, c.bound->first_day);
      EXPECT_EQ(got->last_day, c.bound->last_day);
    }
  }
}

// The upper bound "2024-03" reaches to 2024-03-31, so a document of 2024-03-12 passes. With a
// readable bound, a file whose date is missing or not a calendar date fails, whichever side the
// bound is on: "15.03.2024" becomes 15-03-2024 and is no date. Bounds that cannot be read are
// dropped one by one, so "soon" to "2024" still limits the end.
TEST(MatchesFilters, DateRangeOnTheDateThatOrdersResults) {
  auto dated = [](std::string filename, std::optional<std::string> document_date,
                  std::string modified_at) {
    FileRecord r = record(std::move(filename));
    r.document_date = std::move(document_date);
    r.modified_at = std::move(modified_at);
    return r;
  };
  auto range = [](std::optional<std::string> from, std::optional<std::string> to) {
    ActionFilters f;
    f.date_from = std::move(from);
    f.date_to = std::move(to);
    return f;
  };
  // The modification time lies in 2025, so a filter that read it in place of the document date
  // would wrongly pass the range from 2025.
  const FileRecord march = dated("a.pdf", "2024-03-12", "2025-01-01 10:00:00");
  struct Case {
    const char* name;
    FileRecord file;
    ActionFilters f;
    bool pass;
  } cases[] = {
      {"inside a year", march, range("2024", "2024"), true},
      {"before the range", march, range("2024-04", {}), false},
      {"after the range", march, range({}, "2024-02"), false},
      {"to the end of its month", march, range({}, "2024-03"), true},
      {"from the start of its month", march, range("2024-03", {}), true},
      {"day bounds are inclusive", march, range("2024-03-12", "2024-03-12"), true},
      {"a day after", march, range("2024-03-13", {}), false},
      {"an empty range", march, range("2025", "2024"), false},
      {"the document date before the modification", march, range("2025", {}), false},
      {"a partial document date as its first day", dated("a.pdf", "2024-03", ""),
       range("2024-03-01", "2024-03-01"), true},
      {"the name's date without a document date", dated("scan_2023-11-02.pdf", {}, "2024-05-06"),
       range("2023", "2023"), true},
      {"the modification day last", dated("notes.txt", {}, "2024-05-06 07:08:09"),
       range("2024-05", "2024-05"), true},
      {"a date the calendar lacks is none", dated("a.pdf", "15.03.2024", ""), range("2000", {}),
       false},
      {"no date at all is outside", dated("a.pdf", {}, ""), range({}, "2100"), false},
      {"an unreadable bound is ignored", march, range("soon", "2024"), true},
      {"unreadable bounds set no limit", dated("a.pdf", {}, ""), range("soon", "later"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(matches_filters(c.file, c.f), c.pass);
  }
}

// The keyword test uses the prepared words, not the raw query: "invoices" occurs in no file name,
// yet two records pass through "invoice". The query text is handed on for the log line.
TEST(ApplySearchFilters, KeepsOrderAndSkipsTheKeywordTestWhenItIsOff) {
  std::vector<FileRecord> records = {record("invoice_b.pdf", "invoice"),
                                     record("notes.txt", "other"),
                                     record("invoice_a.pdf", "contract")};
  ActionFilters none;
  auto names = [](const std::vector<FileRecord>& v) {
    std::vector<std::string> out;
    for (const auto& r : v) out.push_back(r.filename);
    return out;
  };
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(names(apply_search_filters(records, true, "invoices", {"invoice"}, none)),
            (Words{"invoice_b.pdf", "invoice_a.pdf"}));
  std::string err = ::testing::internal::GetCapturedStderr();
  // One line for each record tested, including notes.txt, which fails.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 3);
  ::testing::internal::CaptureStderr();
  // With the keyword test off, notes.txt comes through and nothing is logged, although words were
  // given.
  EXPECT_EQ(names(apply_search_filters(records, false, "invoices", {"invoice"}, none)),
            (Words{"invoice_b.pdf", "notes.txt", "invoice_a.pdf"}));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ActionFilters contracts;
  contracts.category = "Contract";
  ::testing::internal::CaptureStderr();
  // Both tests must pass: invoice_b.pdf has the keyword but the wrong category, so only
  // invoice_a.pdf is left.
  EXPECT_EQ(names(apply_search_filters(records, true, "invoices", {"invoice"}, contracts)),
            (Words{"invoice_a.pdf"}));
  ::testing::internal::GetCapturedStderr();
}

// Two lines are written for each call. Only the second names the cluster, and it mentions the date
// bounds only when at least one is set, so a search without dates keeps the shorter form.
TEST(FilterLines, ShowAbsentAsNoneAndPresentAsSome) {
  ActionFilters f;
  ::testing::internal::CaptureStderr();
  log_filters(f);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "SEARCH FILTERS: category=None limit=None\n"
            "FILTER APPLIED: cluster=None category=None limit=None\n");
  f.category = "invoice";
  // Holds both a quote and a backslash, since each must be escaped within the quoted value.
  f.cluster = "say \"hi\"\\";
  // A negative limit is logged as it stands, without being clamped.
  f.limit = -5;
  ::testing::internal::CaptureStderr();
  log_filters(f);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "SEARCH FILTERS: category=Some(\"invoice\") limit=Some(-5)\n"
            "FILTER APPLIED: cluster=Some(\"say \\\"hi\\\"\\\\\") category=Some(\"invoice\") "
            "limit=Some(-5)\n");
  // A newline has a short escape, while the control character 1 has none and is written as its
  // code in braces.
  EXPECT_EQ(debug_optional(std::optional<std::string>("a\nb\x01")), "Some(\"a\\nb\\u{1}\")");
  // A date bound names both; one that cannot be read is marked as ignored.
  ActionFilters dates;
  dates.date_from = "2024";
  ::testing::internal::CaptureStderr();
  log_filters(dates);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "SEARCH FILTERS: category=None limit=None\n"
            "FILTER APPLIED: cluster=None category=None limit=None date_from=Some(\"2024\") "
            "date_to=None\n");
  // The log keeps the text as typed and adds the note, matching the filter, which sets no limit
  // for a bound it cannot read.
  dates.date_to = "next spring";
  ::testing::internal::CaptureStderr();
  log_filters(dates);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "SEARCH FILTERS: category=None limit=None\n"
            "FILTER APPLIED: cluster=None category=None limit=None date_from=Some(\"2024\") "
            "date_to=Some(\"next spring\") (ignored: not YYYY, YYYY-MM or YYYY-MM-DD)\n");
}

}  // namespace
}  // namespace quelvora::search
