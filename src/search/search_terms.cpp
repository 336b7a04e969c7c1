/*
 * Turns a query into lower-cased words and an FTS5 expression, and decides which records pass the
 * words and the filters. apply_search_filters sends each record through the keyword test and then
 * matches_filters, which ends with the date range; the first failure settles it. The date range
 * compares the key from file_date_key with bounds from read_date_bound. Log lines of a pass over
 * many records are gathered in one string and written once at the end.
 */
#include "search/search_terms.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cstdio>

#include "common/log_line.h"
#include "json/node.h"
#include "search/result_order.h"
#include "text/dates.h"
#include "text/unicode.h"

namespace quelvora::search {

namespace {

// Letters and digits in Unicode's sense: the Alphabetic property or a numeric general category.
bool is_alphanumeric(char32_t c) {
  UChar32 u = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC)) return true;
  int8_t type = u_charType(u);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

// The stored vendor of the entities text; empty when the text is not JSON or holds no string.
std::string entities_vendor(const std::optional<std::string>& entities) {
  auto tree = json::parse(entities ? std::string_view(*entities) : std::string_view("{}"));
  if (!tree || tree->kind() != json::Kind::kObject) return {};
  const json::Node* vendor = tree->find("vendor");
  if (vendor == nullptr || vendor->kind() != json::Kind::kString) return {};
  return vendor->text();
}

bool all_digits(std::string_view part, std::size_t count) {
  return part.size() == count &&
         std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Does no checking: callers pass two or four characters already found to be digits, so the result
// stays within 9999.
int number_of(std::string_view digits) {
  int n = 0;
  for (char c : digits) n = n * 10 + (c - '0');
  return n;
}

// The key as a day "YYYY-MM-DD" that the calendar has; other keys (an empty one, "15-03-2024")
// name no day.
bool is_day_key(std::string_view key) {
  // The size test comes first because the indexing and the substr calls need all 10 bytes, and the
  // calendar test comes last because number_of needs digits. "2023-02-29" has the shape but is no
  // day.
  return key.size() == 10 && key[4] == '-' && key[7] == '-' && all_digits(key.substr(0, 4), 4) &&
         all_digits(key.substr(5, 2), 2) && all_digits(key.substr(8, 2), 2) &&
         text::is_real_date(number_of(key.substr(0, 4)), number_of(key.substr(5, 2)),
                            number_of(key.substr(8, 2)));
}

std::string two_digits(int n) {
  return std::string{static_cast<char>('0' + n / 10), static_cast<char>('0' + n % 10)};
}

constexpr const char* kIgnoredBound = " (ignored: not YYYY, YYYY-MM or YYYY-MM-DD)";

std::string bound_text(const std::optional<std::string>& bound) {
  std::string out = debug_optional(bound);
  // This is the reader that in_date_range uses, so the log calls a bound ignored exactly when the
  // filter skips it.
  if (bound && !read_date_bound(*bound)) out += kIgnoredBound;
  return out;
}

}  // namespace

std::optional<DateBound> read_date_bound(std::string_view raw) {
  const std::string_view text = text::trim_white_space(raw);
  const std::string_view year = text.substr(0, 4);
  if (!all_digits(year, 4)) return std::nullopt;
  const std::string y(year);
  if (text.size() == 4) return DateBound{y + "-01-01", y + "-12-31"};
  if (text.size() < 7 || text[4] != '-' || !all_digits(text.substr(5, 2), 2)) return std::nullopt;
  const int month = number_of(text.substr(5, 2));
  if (month < 1 || month > 12) return std::nullopt;
  const std::string ym = y + "-" + two_digits(month);
  if (text.size() == 7) {
    // Counts down to the last day the month has: for "2024-02", 31 and 30 are refused and 29
    // stays, giving "2024-02-01" to "2024-02-29".
    int last = 31;
    while (!text::is_real_date(number_of(year), month, last)) --last;
    return DateBound{ym + "-01", ym + "-" + two_digits(last)};
  }
  const std::string day(text);
  if (text.size() != 10 || !is_day_key(day)) return std::nullopt;
  return DateBound{day, day};
}

bool in_date_range(const FileRecord& record, const ActionFilters& filters) {
  const auto from = filters.date_from ? read_date_bound(*filters.date_from) : std::nullopt;
  const auto to = filters.date_to ? read_date_bound(*filters.date_to) : std::nullopt;
  if (!from && !to) return true;
  const std::string key = file_date_key(record);
  // Only full days go on to the comparisons, since at this fixed width text order is calendar
  // order. A file dated only "2024" has the key "2024-01-01", so a `date_from` of "2024-02" leaves
  // it out.
  if (!is_day_key(key)) return false;
  if (from && key < from->first_day) return false;
  if (to && key > to->last_day) return false;
  return true;
}

// "Invoices, 2024 invoice" gives "invoice" and "2024": the first word loses its "s", and the last
// is then a repeat.
std::vector<std::string> tokenize_query(std::string_view query) {
  const std::string lowered = text::to_lower(query);
  std::vector<std::string> words;
  std::string word;
  auto finish = [&] {
    // The cut comes before the repeat test, so singular and plural fall together. What is left is
    // still part of the longer word, so the substring test of keyword_prefilter finds "invoice" in
    // both "invoice.pdf" and "invoices.pdf".
    if (word.size() >= 5 && word.back() == 's') word.pop_back();
    // Two separators in a row reach this with an empty word, which the length test drops.
    if (word.size() >= 2 && std::find(words.begin(), words.end(), word) == words.end()) {
      words.push_back(word);
    }
    word.clear();
  };
  std::size_t pos = 0;
  while (pos < lowered.size()) {
    std::size_t start = pos;
    char32_t c = text::next_char(lowered, pos);
    if (is_alphanumeric(c)) {
      // next_char has moved `pos` past the character, so this copies all its bytes.
      word.append(lowered, start, pos - start);
    } else {
      finish();
    }
  }
  finish();
  return words;
}

std::string fts_match_expression(std::string_view query) {
  std::string cleaned(query);
  std::replace_if(
      cleaned.begin(), cleaned.end(),
      [](char c) { return c == '"' || c == '*' || c == '^' || c == '(' || c == ')'; }, ' ');
  std::string joined;
  std::size_t pos = 0;
  bool gap = false;
  while (pos < cleaned.size()) {
    std::size_t start = pos;
    char32_t c = text::next_char(cleaned, pos);
    // FTS5 reads its expression only up to a NUL, which would cut the closing quote off.
    if (text::is_white_space(c) || c == U'\0') {
      // A space is only noted here and written before the next kept character, so leading and
      // trailing gaps vanish: " tax*(2024) " ends as "tax 2024" in quotes.
      gap = !joined.empty();
      continue;
    }
    if (gap) joined += ' ';
    gap = false;
    joined.append(cleaned, start, pos - start);
  }
  if (joined.empty()) return {};
  // FTS5 reads one quoted string as a phrase, so its words must stand next to each other in this
  // order.
  std::string expression = "\"";
  for (char c : joined) {
    if (c == '"') expression += '"';
    expression += c;
  }
  return expression + "\"";
}

bool keyword_prefilter(std::string_view query, const FileRecord& record,
                       const std::vector<std::string>& words) {
  std::string line;
  const bool pass = keyword_prefilter(query, record, words, line);
  write_log(line);
  return pass;
}

bool keyword_prefilter(std::string_view query, const FileRecord& record,
                       const std::vector<std::string>& words, std::string& log) {
  if (words.empty()) return true;
  const std::string name = text::to_lower(record.filename);
  const std::string cluster = text::to_lower(record.cluster.value_or(""));
  const std::string category = text::to_lower(record.category.value_or(""));
  // One word in one field is enough: with "invoice" and "2024", "invoice_march.pdf" passes. The
  // words are compared as given, so they must already be lower-case, as tokenize_query returns
  // them.
  bool pass = std::any_of(words.begin(), words.end(), [&](const std::string& w) {
    return contains(name, w) || contains(cluster, w) || contains(category, w);
  });
  log.append("PREFILTER: query='").append(query).append("' filename='").append(record.filename);
  log.append("' cluster='").append(record.cluster.value_or("")).append("' category='");
  log.append(record.category.value_or("")).append("' PASS=").append(pass ? "true" : "false");
  log.append("\n");
  return pass;
}

bool matches_filters(const FileRecord& record, const ActionFilters& filters) {
  // A missing category counts as empty text, so a filter set to "" keeps records without one. The
  // cluster test does the same.
  if (filters.category &&
      text::to_lower(record.category.value_or("")) != text::to_lower(*filters.category)) {
    return false;
  }
  if (filters.cluster &&
      text::ascii_lower(record.cluster.value_or("")) != text::ascii_lower(*filters.cluster)) {
    return false;
  }
  // An empty vendor would be found in any text, so it is passed over before the entities are
  // parsed.
  if (filters.vendor && !filters.vendor->empty() &&
      !contains(text::to_lower(entities_vendor(record.entities)),
                text::to_lower(*filters.vendor))) {
    return false;
  }
  return in_date_range(record, filters);
}

bool passes_search_filters(const FileRecord& record, bool keyword_filter, std::string_view query,
                           const std::vector<std::string>& words, const ActionFilters& filters,
                           std::string& log) {
  // The keyword test runs first, so its line is logged even for a record that the filters then
  // turn away.
  if (keyword_filter && !keyword_prefilter(query, record, words, log)) return false;
  return matches_filters(record, filters);
}

std::vector<FileRecord> apply_search_filters(std::vector<FileRecord> records, bool keyword_filter,
                                             std::string_view query,
                                             const std::vector<std::string>& words,
                                             const ActionFilters& filters) {
  std::vector<FileRecord> kept;
  kept.reserve(records.size());
  std::string log;
  for (auto& record : records) {
    if (passes_search_filters(record, keyword_filter, query, words, filters, log)) {
      kept.push_back(std::move(record));
    }
  }
  write_log(log);
  return kept;
}

std::string debug_optional(const std::optional<std::string>& value) {
  return value ? "Some(" + text::debug_quote(*value) + ")" : "None";
}

std::string debug_optional(const std::optional<int64_t>& value) {
  return value ? "Some(" + std::to_string(*value) + ")" : "None";
}

void log_filters(const ActionFilters& filters) {
  LogLine() << "SEARCH FILTERS: category=" << debug_optional(filters.category)
            << " limit=" << debug_optional(filters.limit) << "\n";
  LogLine line;
  line << "FILTER APPLIED: cluster=" << debug_optional(filters.cluster)
       << " category=" << debug_optional(filters.category)
       << " limit=" << debug_optional(filters.limit);
  // One given bound brings in both fields, the absent one shown as None.
  if (filters.date_from || filters.date_to) {
    line << " date_from=" << bound_text(filters.date_from)
         << " date_to=" << bound_text(filters.date_to);
  }
  line << "\n";
}

void log_results(const std::vector<SearchResult>& results) {
  // The lines are gathered here and handed over in one write.
  std::string log;
  for (const auto& r : results) {
    log.append("RESULT: filename='").append(r.file.filename).append("' cluster='");
    log.append(r.file.cluster.value_or("")).append("' category='");
    log.append(r.file.category.value_or("")).append("'\n");
  }
  write_log(log);
}

}  // namespace quelvora::search
