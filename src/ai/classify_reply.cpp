/*
 * Turns the text of a chat reply into a ClassificationResult, with defaults in place of absent or
 * mistyped values. read_classification_reply drives the work: it logs the reply, parses it, reads
 * the keys through helpers that treat a missing key and a wrong kind alike, and hands the values
 * to the normalize functions. Order matters there, because the cluster type and the search for a
 * total use the category already mapped, and the date note extends a summary already set. When an
 * invoice or bill comes without a total, extract_total_amount scans the document's text line by
 * line with a shared set of compiled patterns.
 */
#include "ai/classify_reply.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "ai/ai_client.h"
#include "ai/classify_text.h"
#include "common/log_line.h"
#include "json/node.h"
#include "text/regex.h"
#include "text/unicode.h"

namespace quelvora::ai {
namespace {

// Keys must have the form category_key produces, lower case with underscores, or a lookup cannot
// hit them. Values go out unchecked as the final category, so they have to be names from
// kBuiltinCategories.
const std::map<std::string_view, std::string_view>& synonyms() {
  // clang-format off
  static const std::map<std::string_view, std::string_view> table = {
      {"invoices", "invoice"}, {"proforma", "invoice"}, {"credit_note", "invoice"},
      {"proforma_invoice", "invoice"},
      {"bills", "bill"}, {"receipt", "bill"}, {"receipts", "bill"}, {"utility_bill", "bill"},
      {"nda", "contract"}, {"lease", "contract"}, {"contracts", "contract"},
      {"agreement", "contract"}, {"agreements", "contract"},
      {"tax", "tax_document"}, {"taxes", "tax_document"}, {"tax_form", "tax_document"},
      {"tax_return", "tax_document"}, {"tax_documents", "tax_document"},
      {"bank", "bank_statement"}, {"statement", "bank_statement"},
      {"bank_statements", "bank_statement"}, {"account_statement", "bank_statement"},
      {"wages", "payroll"}, {"salary", "payroll"}, {"payslip", "payroll"}, {"paystub", "payroll"},
      {"payslips", "payroll"}, {"pay_stub", "payroll"},
      {"reports", "report"}, {"analysis", "report"}, {"annual_report", "report"},
      {"financial_report", "report"},
      {"quote", "proposal"}, {"offer", "proposal"}, {"estimate", "proposal"},
      {"proposals", "proposal"}, {"quotation", "proposal"},
      {"hr", "employee_record"}, {"cv", "employee_record"}, {"resume", "employee_record"},
      {"employee", "employee_record"}, {"hr_document", "employee_record"},
      {"employee_records", "employee_record"},
      {"deck", "presentation"}, {"slides", "presentation"}, {"slide_deck", "presentation"},
      {"presentations", "presentation"},
      {"scan", "image"}, {"photo", "image"}, {"scans", "image"}, {"images", "image"},
      {"photos", "image"}, {"picture", "image"}, {"graphic", "image"}, {"pictures", "image"},
      {"graphics", "image"}, {"screenshot", "image"}, {"screenshots", "image"},
  };
  // clang-format on
  return table;
}

// Makes spelling variants comparable: "Credit Note", "credit-note" and "credit_note" share one
// key. Two separators in a row stay two underscores.
std::string category_key(std::string_view name) {
  std::string key = text::to_lower(name);
  std::replace(key.begin(), key.end(), ' ', '_');
  std::replace(key.begin(), key.end(), '-', '_');
  return key;
}

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

// The amount of the patterns: thousands groups, or one unbroken run of digits, so that an
// ungrouped "1234.56" or "2500" is taken whole rather than cut after its first three digits.
#define QV_AMOUNT "(?:[0-9]{1,3}(?:[.,\\s][0-9]{3})+|[0-9]+)"

// All the patterns compile on the first call, whichever index is asked for, and are reused
// afterwards. UTF mode lets a multi-byte currency sign count as one character inside brackets. The
// compile result is dereferenced untested, so an edited literal must remain a valid pattern.
const text::Regex& pattern(int which) {
  static const auto compile = [](const char* p) {
    auto re = text::Regex::compile(p, {.utf = true, .ucp = true, .caseless = true});
    return std::move(*re);
  };
  // Group 1 is the symbol and takes part in a match even when empty, group 2 is the amount, and
  // group 3 is set only when a code follows. The stretch after the label may hold no digit or
  // currency sign, so no number is skipped: "Total due: $1,234.56" gives "$" and "1,234.56".
  static const text::Regex labelled = compile(
      "(?i)\\b(?:amount\\s+due|grand\\s+total|total\\s+amount|invoice\\s+total|total\\s+due|"
      "balance\\s+due|total)\\b[^0-9\xE2\x82\xAC$\xC2\xA3]*([\xE2\x82\xAC$\xC2\xA3]?)\\s*"
      "(" QV_AMOUNT "(?:[.,][0-9]{2})?)\\s*(EUR|USD|GBP)?");
  static const text::Regex symbol_amount =
      compile("(?i)([\xE2\x82\xAC$\xC2\xA3])\\s*(" QV_AMOUNT "(?:[.,][0-9]{2})?)");
  // The two decimals are mandatory here, unlike in the other patterns: "2500.00 EUR" matches,
  // "2500 EUR" does not.
  static const text::Regex amount_code =
      compile("(?i)(" QV_AMOUNT "(?:[.,][0-9]{2}))\\s*(EUR|USD|GBP)");
  return which == 0 ? labelled : which == 1 ? symbol_amount : amount_code;
}

#undef QV_AMOUNT

std::optional<std::string> symbol_currency(std::string_view symbol) {
  if (symbol == "$") return "USD";
  if (symbol == "\xC2\xA3") return "GBP";
  if (symbol == "\xE2\x82\xAC") return "EUR";
  return std::nullopt;
}

// The patterns ignore case, so a matched code may read "eur"; this brings it to the same form
// symbol_currency returns.
std::string upper_code(std::string_view code) {
  std::string out(code);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Ranks a total line for extract_total_amount, which lets a higher rank replace a lower one. The
// strongest wording is tested first, so a line with both "amount due" and "balance due" gets 3.
int line_priority(std::string_view lowered) {
  if (contains(lowered, "grand total") || contains(lowered, "balance due") ||
      contains(lowered, "total due")) {
    return 3;
  }
  if (contains(lowered, "amount due") || contains(lowered, "invoice total")) return 2;
  return 1;
}

// One word for a partial sum rules the line out even though it also names a total: "Subtotal
// 90.00" and "Total VAT 19.00" both contain "total" and are both dropped.
bool is_total_line(std::string_view lowered) {
  const bool named = contains(lowered, "total") || contains(lowered, "amount due") ||
                     contains(lowered, "grand total") || contains(lowered, "total due") ||
                     contains(lowered, "balance due");
  const bool part = contains(lowered, "subtotal") || contains(lowered, "sub-total") ||
                    contains(lowered, "vat") || contains(lowered, "tax");
  return named && !part;
}

// An unlabelled amount on a total line: a symbol before it, else a currency code after it.
std::optional<AmountFind> loose_amount(std::string_view line) {
  if (auto m = pattern(1).find(line)) {
    return AmountFind{normalize_amount(*m->group(2)), symbol_currency(*m->group(1))};
  }
  if (auto m = pattern(2).find(line)) {
    return AmountFind{normalize_amount(*m->group(1)), upper_code(*m->group(2))};
  }
  return std::nullopt;
}

// Accepts null so that lookups can be chained: if "entities" is absent, the reads below it yield
// empty values instead of failing. The pointer returned leads into the parsed tree and must not
// outlive it.
const json::Node* at(const json::Node* node, std::string_view key) {
  if (node == nullptr || node->kind() != json::Kind::kObject) return nullptr;
  return node->find(key);
}

std::optional<std::string> text_at(const json::Node* node, std::string_view key) {
  const json::Node* v = at(node, key);
  if (v == nullptr || v->kind() != json::Kind::kString) return std::nullopt;
  return v->text();
}

std::vector<std::string> texts_at(const json::Node* node, std::string_view key) {
  std::vector<std::string> out;
  const json::Node* v = at(node, key);
  if (v == nullptr || v->kind() != json::Kind::kArray) return out;
  for (const auto& item : v->items()) {
    if (item.kind() == json::Kind::kString) out.push_back(item.text());
  }
  return out;
}

Entities read_entities(const json::Node* entities) {
  Entities e;
  e.vendor = text_at(entities, "vendor");
  e.total_amount = text_at(entities, "total_amount");
  e.currency = text_at(entities, "currency");
  e.dates = texts_at(entities, "dates");
  e.invoice_number = text_at(entities, "invoice_number");
  e.contract_parties = texts_at(entities, "contract_parties");
  return e;
}

// Expects the category already normalized, as it compares with the exact built-in names. A total
// of nothing but white space counts as missing. A currency given by the reply is kept even when
// the amount comes from the text.
void fill_missing_total(ClassificationResult& result, std::string_view full_text) {
  if (result.category != "invoice" && result.category != "bill") return;
  auto& total = result.entities.total_amount;
  if (total && !text::trim_white_space(*total).empty()) return;
  auto found = extract_total_amount(full_text);
  if (!found) return;
  total = found->amount;
  if (!result.entities.currency) result.entities.currency = found->currency;
}

void log_response(std::string_view reply) {
  LogLine() << "[AI] ========== AI RESPONSE ==========\n"
            << "[AI] Raw response:\n"
            << reply_excerpt(reply) << "\n"
            << "[AI] " << std::string(36, '=') << "\n\n";
}

}  // namespace

// The order decides ties. A built-in name wins over a visible one that folds to the same key, and
// a visible name wins over a synonym: with a user category "Quote", the reply "quote" gives
// "Quote"; without it, the table gives "proposal".
std::string normalize_category(std::string_view raw,
                               const std::vector<std::string>& visible_names) {
  const std::string key = category_key(text::trim_white_space(raw));
  for (const char* builtin : kBuiltinCategories) {
    if (key == builtin) return key;
  }
  for (const auto& name : visible_names) {
    if (category_key(name) == key) return name;
  }
  const auto& table = synonyms();
  if (auto it = table.find(key); it != table.end()) return std::string(it->second);
  return "other";
}

std::string normalize_cluster_type(std::string_view raw, std::string_view category,
                                   std::string_view file_type) {
  std::string cleaned = text::to_lower(text::trim_white_space(raw));
  // These generic words carry no information about the file and are treated like an empty value.
  // With "document" as the reply, a file of type "PNG" gives "image", while one of type "document"
  // in category "invoice" gives "invoice".
  if (!cleaned.empty() && cleaned != "category" && cleaned != "document" &&
      cleaned != "placeholder" && cleaned != "category-name") {
    return cleaned;
  }
  const std::string type = text::ascii_lower(file_type);
  for (const char* image : {"image", "jpg", "jpeg", "png", "gif", "webp"}) {
    if (type == image) return "image";
  }
  return text::to_lower(category);
}

std::string normalize_cluster_source(std::string_view raw) {
  const std::string lowered = text::to_lower(text::trim_white_space(raw));
  std::string out;
  std::size_t pos = 0;
  while (pos < lowered.size()) {
    const std::size_t start = pos;
    // next_char moves pos past the character, so start to pos spans its bytes and a multi-byte
    // letter is copied whole.
    const char32_t c = text::next_char(lowered, pos);
    if (is_alphanumeric(c)) {
      out.append(lowered, start, pos - start);
    } else if (out.empty() || out.back() != '-') {
      // Added only when the output does not already end in a hyphen, which folds a run into one:
      // "ACME, Inc." becomes "acme-inc-" at this stage.
      out += '-';
    }
  }
  // The loop can leave one hyphen at either end. Input without letters or digits leaves just a
  // hyphen, or nothing, and gives an empty string.
  const std::size_t first = out.find_first_not_of('-');
  if (first == std::string::npos) return "";
  return out.substr(first, out.find_last_not_of('-') - first + 1);
}

double clamp_confidence(double raw) {
  // Has to come before the clamp, which would pass a NaN through. It also means that infinity
  // gives 0.0, whereas 1.7 gives 1.0.
  if (!std::isfinite(raw)) return 0.0;
  return std::clamp(raw, 0.0, 1.0);
}

std::string normalize_amount(std::string_view amount) {
  std::string spaced(text::trim_white_space(amount));
  std::string s;
  for (std::size_t i = 0; i < spaced.size(); ++i) {
    // UTF-8 stores the no-break space in two bytes, so both are compared and both skipped. At the
    // last byte the comparison has one byte against two and cannot match.
    if (spaced.compare(i, 2, "\xC2\xA0") == 0) {
      ++i;  // a no-break space is a space, and spaces go
      continue;
    }
    if (spaced[i] != ' ') s += spaced[i];
  }
  const std::size_t comma = s.rfind(','), dot = s.rfind('.');
  if (comma != std::string::npos && dot != std::string::npos) {
    // With both marks present, the later one is the decimal mark and the other separates
    // thousands. In "1.234,56" the comma is last, so the dots go and the comma becomes a dot; in
    // "1,234.56" just the commas go.
    if (dot > comma) {
      std::erase(s, ',');
    } else {
      std::erase(s, '.');
      std::replace(s.begin(), s.end(), ',', '.');
    }
    return s;
  }
  if (comma != std::string::npos) {
    std::replace(s.begin(), s.end(), ',', '.');
    return s;
  }
  const std::size_t pieces = static_cast<std::size_t>(std::count(s.begin(), s.end(), '.')) + 1;
  // Three pieces mean at least two dots. The last one is kept as the decimal mark and the earlier
  // ones are removed: "1.234.56" gives "1234.56".
  if (pieces >= 3) {
    const std::size_t last = s.rfind('.');
    std::string head = s.substr(0, last);
    std::erase(head, '.');
    return head + s.substr(last);
  }
  return s;
}

// Looks for the best ranked total line and turns to the text as a whole only when no line gave an
// amount.
std::optional<AmountFind> extract_total_amount(std::string_view text) {
  std::optional<AmountFind> best;
  int best_priority = 0;
  for (std::string_view line : split_lines(text)) {
    const std::string lowered = text::to_lower(line);
    if (!is_total_line(lowered)) continue;
    if (auto m = pattern(0).find(line)) {
      AmountFind find{normalize_amount(*m->group(2)), std::nullopt};
      // The symbol next to the amount takes precedence over a code behind it. Group 1 can be read
      // without a test because it always takes part in a match; group 3 may be unset.
      if (!m->group(1)->empty()) {
        find.currency = symbol_currency(*m->group(1));
      } else if (auto code = m->group(3)) {
        find.currency = upper_code(*code);
      }
      const int priority = line_priority(lowered);
      // The comparison is strict, so the first of equally ranked lines stays. "Total 100.00" gives
      // way to a later "Balance due 80.00", which a "Grand total 120.00" after it does not
      // replace.
      if (!find.amount.empty() && (!best || best_priority < priority)) {
        best = std::move(find);
        best_priority = priority;
      }
    } else if (auto loose = loose_amount(line)) {
      // Reached when no amount follows the label, as in "$120.00 total". Such a find never
      // replaces another, and its rank of 1 lets a stronger labelled line take over later.
      if (!loose->amount.empty() && !best) {
        best = std::move(loose);
        best_priority = 1;
      }
    }
  }
  if (best) return best;
  // Last resort: the first amount with decimals and a currency code anywhere in the text, with no
  // label needed.
  if (auto m = pattern(2).find(text)) {
    std::string amount = normalize_amount(*m->group(1));
    if (!amount.empty()) return AmountFind{std::move(amount), upper_code(*m->group(2))};
  }
  return std::nullopt;
}

// Running it twice with the same date changes nothing more, since the dates and the summary are
// each checked before being extended.
void apply_document_date(ClassificationResult& result, const std::string& date) {
  auto& dates = result.entities.dates;
  if (std::find(dates.begin(), dates.end(), date) == dates.end()) dates.push_back(date);
  if (contains(result.summary, date)) return;
  if (result.summary.empty()) {
    result.summary = "Detected document date: " + date + ".";
  } else {
    result.summary =
        std::string(trim_end(result.summary)) + " Detected document date: " + date + ".";
  }
}

Result<ClassificationResult> read_classification_reply(std::string_view reply,
                                                       const ClassifyInput& input) {
  // Logged before parsing, so a reply that turns out not to be JSON still leaves its trace.
  log_response(reply);
  auto parsed = json::parse(reply);
  if (!parsed) return parsed.error();
  // The node pointers used below lead into parsed, which stays alive until the return. A root that
  // is valid JSON but no object is no error: each lookup misses and the defaults apply.
  const json::Node* root = &*parsed;

  ClassificationResult result;
  result.entities = read_entities(at(root, "entities"));
  result.category =
      normalize_category(text_at(root, "category").value_or("other"), input.category_names);
  result.cluster_type = normalize_cluster_type(text_at(root, "cluster_type").value_or(""),
                                               result.category, input.file_type);
  result.cluster_source = normalize_cluster_source(text_at(root, "cluster_source").value_or(""));
  const json::Node* confidence = at(root, "confidence");
  // A missing or non-numeric confidence becomes 0.5, which differs from the 0.0 given for a number
  // that is not finite.
  result.confidence = clamp_confidence(
      confidence != nullptr && confidence->is_number() ? confidence->as_double() : 0.5);
  fill_missing_total(result, input.text);
  result.summary = text_at(root, "summary").value_or("");
  if (input.document_date) apply_document_date(result, *input.document_date);
  return result;
}

}  // namespace quelvora::ai
