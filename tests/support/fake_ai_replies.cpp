// The fake AI service's model-like answers: classification objects chosen from a document's
// words, agent-like actions, descriptions and word-hashing embeddings.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fake_ai_service.h"

namespace quelvora::testing {

namespace {

using ordered = nlohmann::ordered_json;

// Length of each vector from fake_embedding; both hash slots are taken modulo it.
constexpr std::size_t kDimensions = 1536;

std::string lower(std::string s) {
  // std::tolower is undefined for negative values other than EOF, so bytes from 0x80 up go through
  // unsigned char first.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Words: runs of ASCII letters and digits or of non-ASCII bytes, lower-cased.
std::vector<std::string> words_of(const std::string& text) {
  std::vector<std::string> out;
  std::string word;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    // Taking every byte from 0x80 up as part of a word keeps the UTF-8 sequence of an accented
    // letter whole.
    if (std::isalnum(c) || c >= 0x80) {
      word += static_cast<char>(std::tolower(c));
    } else if (!word.empty()) {
      out.push_back(std::move(word));
      // A moved-from string has an unspecified value, so it is cleared before it collects the next
      // word.
      word.clear();
    }
  }
  if (!word.empty()) out.push_back(std::move(word));
  return out;
}

// Hashes a word by xor and multiply, wrapping modulo 2^64. fake_embedding needs the same word to
// land in the same slots in every run, which std::hash does not promise.
std::uint64_t fnv1a(const std::string& s) {
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

// Counts occurrences that do not overlap, inside longer words too: "bill" is found in "billing".
// `needle` must not be empty, or the search position would never advance.
std::size_t count_of(const std::string& haystack, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t at = haystack.find(needle); at != std::string::npos;
       at = haystack.find(needle, at + needle.size())) {
    ++n;
  }
  return n;
}

// The text after `label` up to the end of its line, or "".
std::string line_after(const std::string& text, const std::string& label) {
  const std::size_t at = text.find(label);
  if (at == std::string::npos) return "";
  const std::size_t start = at + label.size();
  return text.substr(start, text.find('\n', start) - start);
}

// The words are compared with lower-cased text, so they must be written in lower case.
struct CategoryWords {
  const char* name;
  std::vector<const char*> words;
};

// The order matters for ties: choose_category replaces its best only on a higher score, so the
// earlier entry wins.
const std::vector<CategoryWords>& category_words() {
  static const std::vector<CategoryWords> table = {
      {"invoice", {"invoice", "amount due", "proforma", "credit note", "bill to"}},
      {"bill", {"receipt", "billing period", "utility", "electricity", "subscription", "bill"}},
      {"contract", {"contract", "agreement", "hereby", "termination", "lease", "nda"}},
      {"tax_document", {"tax return", "irs", "taxable", "fiscal year", "deduction", "tax"}},
      {"bank_statement", {"iban", "opening balance", "closing balance", "bank statement"}},
      {"payroll", {"payslip", "payroll", "salary", "gross pay", "net pay", "wage"}},
      {"report", {"report", "analysis", "quarterly", "annual", "minutes", "findings"}},
      {"proposal", {"proposal", "quotation", "quote", "estimate", "scope of work"}},
      {"employee_record", {"resume", "curriculum vitae", "employment", "performance review"}},
      {"presentation", {"slide", "agenda", "presentation", "deck"}},
  };
  return table;
}

// Names that choose_category must not treat as the user's own. "image" and "other" stand here
// without having keywords in category_words().
const std::set<std::string>& builtin_names() {
  static const std::set<std::string> names = {
      "invoice",        "bill",    "contract", "tax_document",
      "bank_statement", "payroll", "report",   "employee_record",
      "presentation",   "image",   "proposal", "other"};
  return names;
}

// Scores each category by the occurrences of its keywords in the lower-cased text. "tax return"
// gives tax_document 2 points, one for the phrase and one for "tax" inside it. Text without a
// keyword stays "other".
std::string choose_category(const std::string& haystack, const std::string& allowed) {
  std::string best = "other";
  std::size_t best_score = 0;
  for (const auto& entry : category_words()) {
    std::size_t score = 0;
    for (const char* w : entry.words) score += count_of(haystack, w);
    if (score > best_score) {
      best = entry.name;
      best_score = score;
    }
  }
  // The user's own categories: a name that occurs in the text outweighs the built-in words.
  std::stringstream list(allowed);
  for (std::string name; std::getline(list, name, ',');) {
    // For a name of spaces only, find_first_not_of gives npos and the erase empties it, so the
    // next line skips it.
    name.erase(0, name.find_first_not_of(' '));
    if (name.empty() || builtin_names().count(lower(name)) > 0) continue;
    // One occurrence is worth 3 points and a tie goes to the user's name, so it beats a built-in
    // category with up to three keyword hits. Between two user names with equal scores, the later
    // one wins.
    const std::size_t score = 3 * count_of(haystack, lower(name));
    if (score > 0 && score >= best_score) {
      best = name;
      best_score = score;
    }
  }
  return best;
}

// The last number on the first line that holds a total, with its currency.
void find_total(const std::string& content, ordered& entities) {
  std::stringstream lines(content);
  for (std::string line; std::getline(lines, line);) {
    const std::string l = lower(line);
    if (l.find("total") == std::string::npos && l.find("amount due") == std::string::npos) continue;
    std::string number, current;
    // Runs one step past the end with a space in place of a character, so that a number at the
    // very end of the line is closed as well.
    for (std::size_t i = 0; i <= line.size(); ++i) {
      const char c = i < line.size() ? line[i] : ' ';
      if (std::isdigit(static_cast<unsigned char>(c)) ||
          (!current.empty() && (c == '.' || c == ','))) {
        current += c;
      } else {
        // Drops punctuation that followed the number: "1,250.00." becomes "1,250.00". The
        // separators inside it stay as they were written.
        while (!current.empty() && !std::isdigit(static_cast<unsigned char>(current.back()))) {
          current.pop_back();
        }
        if (!current.empty()) number = current;
        current.clear();
      }
    }
    // A line that names a total but has no digits, such as a table heading, does not end the
    // search.
    if (number.empty()) continue;
    entities["total_amount"] = number;
    // Codes are looked for in the lower-cased line, symbols in the original. The first match in
    // the order EUR, GBP, USD decides; with no match, currency stays null.
    if (l.find("eur") != std::string::npos || line.find("\xE2\x82\xAC") != std::string::npos) {
      entities["currency"] = "EUR";
    } else if (l.find("gbp") != std::string::npos || line.find("\xC2\xA3") != std::string::npos) {
      entities["currency"] = "GBP";
    } else if (l.find("usd") != std::string::npos || line.find('$') != std::string::npos) {
      entities["currency"] = "USD";
    }
    return;
  }
}

// Slides a 10-byte window over the text and keeps each distinct match in order of first
// appearance. Only the shape is checked, so "2024-99-99" passes too. Adding 10 to the index,
// instead of subtracting it from the size, avoids unsigned underflow on short texts.
std::vector<std::string> iso_dates(const std::string& text) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i + 10 <= text.size(); ++i) {
    const std::string s = text.substr(i, 10);
    bool ok = s[4] == '-' && s[7] == '-';
    for (std::size_t k : {0, 1, 2, 3, 5, 6, 8, 9}) {
      ok = ok && std::isdigit(static_cast<unsigned char>(s[k]));
    }
    if (ok && std::find(out.begin(), out.end(), s) == out.end()) out.push_back(s);
  }
  return out;
}

// Takes the first word of the file name that is not a number, the category, a keyword or shorter
// than three bytes. "invoice_acme_2024.pdf" in category invoice gives "acme"; "invoice_2024.pdf"
// gives "".
std::string source_from_name(const std::string& file_name, const std::string& category) {
  std::string stem = file_name.substr(0, file_name.rfind('.'));
  for (const auto& w : words_of(stem)) {
    if (std::all_of(w.begin(), w.end(),
                    [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
      continue;
    }
    if (w == category || w.size() < 3) continue;
    bool keyword = false;
    for (const auto& entry : category_words()) {
      for (const char* k : entry.words) keyword = keyword || w == k;
    }
    if (!keyword) return w;
  }
  return "";
}

}  // namespace

// Rebuilds the document's details from the labels in the prompt, so the labels here must match the
// prompt text exactly. A missing label gives an empty value, not an error.
std::string fake_classification(const std::string& system_prompt, const std::string& user_text) {
  const std::string file_name = line_after(user_text, "INDEXING FILE: ");
  const std::string file_type = line_after(user_text, "File Type: ");
  const std::string date = line_after(user_text, "Detected document date: ").substr(0, 10);
  std::string content;
  if (std::size_t at = user_text.find("Extracted Content:\n"); at != std::string::npos) {
    // 19 is the length of the label with its newline. The closing instruction is then searched
    // from the end, so a document that quotes the same sentence is not cut short there.
    content = user_text.substr(at + 19);
    content = content.substr(0, content.rfind("\n\nProvide indexing metadata as JSON."));
  }
  const std::string allowed =
      line_after(system_prompt, "## Allowed categories (you MUST pick exactly one)\n");
  // Without a dot, rfind gives npos, and adding 1 wraps to 0, so the whole name is taken as the
  // extension.
  const std::string ext = lower(file_name.substr(file_name.rfind('.') + 1));
  const bool image = lower(file_type) == "image" || ext == "png" || ext == "jpg" || ext == "jpeg";

  const std::string haystack = lower(file_name + "\n" + content);
  const std::string category = image ? "image" : choose_category(haystack, allowed);
  std::string source = source_from_name(file_name, category);
  if (image && source.empty()) source = "unknown";

  // ordered_json keeps the keys in the order written here. Values that are not found stay null or
  // an empty array, so the reply has the same keys for every document.
  ordered entities = {{"vendor", nullptr},         {"total_amount", nullptr},
                      {"currency", nullptr},       {"dates", ordered::array()},
                      {"invoice_number", nullptr}, {"contract_parties", ordered::array()}};
  if (category == "invoice" || category == "bill") find_total(content, entities);
  std::vector<std::string> dates = iso_dates(content);
  // The date detected by the caller goes first, unless the content already holds it; then the
  // order of the text stays.
  if (!date.empty() && std::find(dates.begin(), dates.end(), date) == dates.end()) {
    dates.insert(dates.begin(), date);
  }
  entities["dates"] = dates;

  std::string summary = "A " + category + " document named " + file_name + ".";
  if (entities["total_amount"].is_string()) {
    summary += " The total is " + entities["total_amount"].get<std::string>() + ".";
  }
  // Counts the category's own name, not its keywords. "invoice_acme.pdf" with "Invoice" once in
  // its content gives 2 hits and confidence 0.92; a single hit, or none, gives 0.78.
  const std::size_t hits = count_of(haystack, category);
  ordered reply = {
      {"category", category},
      {"cluster", source.empty() ? category : category + "-" + source},
      {"cluster_type", image ? "image" : lower(category)},
      {"cluster_source", source},
      {"confidence", category == "other" ? 0.35 : (hits >= 2 ? 0.92 : 0.78)},
      {"summary", summary},
      {"entities", entities},
  };
  // The replace handler puts U+FFFD for invalid UTF-8, where the default handler would throw.
  return reply.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Texts that share words get similar vectors, since each word adds its weight to the same two
// slots wherever it occurs. Word order has no effect.
std::vector<float> fake_embedding(const std::string& text) {
  static const std::set<std::string> kStopWords = {
      "the",  "and", "of",   "to",   "in",  "a",    "an",  "is",  "for", "on",
      "with", "at",  "by",   "from", "or",  "as",   "be",  "are", "was", "this",
      "that", "it",  "its",  "not",  "but", "have", "has", "we",  "you", "your",
      "our",  "all", "will", "can",  "any", "i",    "me",  "my",  "do",  "if"};
  std::map<std::string, int> counts;
  for (auto& w : words_of(text)) {
    if (w.size() >= 2 && kStopWords.count(w) == 0) ++counts[w];
  }
  std::vector<float> v(kDimensions, 0.0f);
  for (const auto& [word, n] : counts) {
    const std::uint64_t h = fnv1a(word);
    // Repeats count less and less: one occurrence weighs 1.0, two about 1.69, ten about 3.3.
    const float weight = 1.0f + std::log(static_cast<float>(n));
    v[h % kDimensions] += weight;
    // The second slot comes from the upper half of the hash, so two words that collide in one slot
    // are unlikely to collide in both.
    v[(h >> 32) % kDimensions] += 0.5f * weight;
  }
  double norm = 0.0;
  for (float x : v) norm += static_cast<double>(x) * x;
  // Weights are positive, so a zero norm means that no word was counted. A fixed unit vector
  // avoids the division by zero below.
  if (norm == 0.0) {
    v[0] = 1.0f;
    return v;
  }
  // Scales to length 1, which makes the dot product of two results their cosine similarity.
  const auto scale = static_cast<float>(1.0 / std::sqrt(norm));
  for (float& x : v) x *= scale;
  return v;
}

// The id and time are constants, so equal content gives equal bytes. Completion tokens are
// estimated at one per four bytes plus one: 40 bytes count as 11, for a total of 111.
std::string FakeAiService::chat_body(const std::string& content, const std::string& finish_reason) {
  ordered body = {
      {"id", "chatcmpl-fake"},
      {"object", "chat.completion"},
      {"created", 1765000000},
      {"model", "gpt-5-nano-2025-08-07"},
      {"choices", ordered::array({{{"index", 0},
                                   {"message",
                                    {{"role", "assistant"},
                                     {"content", content},
                                     {"refusal", nullptr},
                                     {"annotations", ordered::array()}}},
                                   {"logprobs", nullptr},
                                   {"finish_reason", finish_reason}}})},
      {"usage",
       {{"prompt_tokens", 100},
        {"completion_tokens", static_cast<int>(content.size() / 4 + 1)},
        {"total_tokens", static_cast<int>(100 + content.size() / 4 + 1)}}},
  };
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace quelvora::testing
