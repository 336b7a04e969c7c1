/*
 * Derives the ids, titles, slugs and previews of saved conversations from message text, keeping no
 * state between calls. Word splitting, trimming and length limits go by decoded characters, while
 * ids, slugs and casing go byte by byte and change or keep only ASCII. A title comes from
 * conversation_title, which may pass the first user message through the keyword rules;
 * derived_conversation_id then turns a title and a time into an id.
 */
#include "history/conversation_text.h"

#include <algorithm>
#include <array>

#include "text/unicode.h"

namespace quelvora::history {
namespace {

// Bytes of a multi-byte UTF-8 character fail every range, so ids and slugs never take in part of
// one.
bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The words are views into `text`, so its buffer must outlive them. Runs of whitespace give no
// empty words.
std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t pos = 0, start = 0;
  bool in_word = false;
  while (pos < text.size()) {
    // next_char moves `pos` past the character, so its start is kept here to end the word before
    // the whitespace.
    const std::size_t here = pos;
    const char32_t c = text::next_char(text, pos);
    if (text::is_white_space(c)) {
      if (in_word) words.push_back(text.substr(start, here - start));
      in_word = false;
    } else if (!in_word) {
      start = here;
      in_word = true;
    }
  }
  if (in_word) words.push_back(text.substr(start));
  return words;
}

std::string join(const std::vector<std::string_view>& words, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < words.size() && i < count; ++i) {
    if (i > 0) out += ' ';
    out += words[i];
  }
  return out;
}

std::string_view cut_before(std::string_view text, std::string_view marker) {
  const auto at = text.find(marker);
  return at == std::string_view::npos ? text : text.substr(0, at);
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

bool contains_any(std::string_view text, std::initializer_list<std::string_view> parts) {
  for (auto p : parts) {
    if (contains(text, p)) return true;
  }
  return false;
}

// The title drawn from one user message's text (non-blank).
std::string title_from_request(std::string_view message) {
  // Rejoining with single spaces lets " and then " match even where the message had a line break
  // or several spaces.
  std::string joined = join(split_words(message), std::string::npos);
  std::string_view cut = joined;
  cut = cut.substr(0, std::min(cut.find_first_of("!?"), cut.size()));
  cut = cut_before(cut, " and then ");
  const std::string r(text::trim_white_space(cut));
  const std::string l = text::to_lower(r);
  // These are substring tests and the first hit wins, so their order matters: "remove" contains
  // "move", and "remove old logs" becomes "Delete files" only because that test runs before the
  // "move" one.
  if (contains(l, "path")) return "Show file paths";
  if (contains(l, "rename")) return "Rename files";
  if (contains_any(l, {"delete", "remove"})) return "Delete files";
  if (contains_any(l, {"move", "put", "store", "save", "place", "archive", "transfer", "relocate",
                       "organize"})) {
    return "Organize files";
  }
  if (contains_any_word(l, {"show", "find", "search", "list", "open", "where", "what"})) {
    // Stripping the request phrase keeps the verb from appearing twice: "Show me tax invoices from
    // March" gives "Find Tax Invoices From March", not "Find Show Me Tax Invoices".
    return "Find " + title_case(first_words(strip_request_prefix(r), 5));
  }
  // When the cut left nothing, as for the message "?", first_words supplies "Conversation".
  return title_case(first_words(strip_request_prefix(r), 6));
}

// The first message of the role with non-blank text, looking from `from` on.
const ConversationMessage* first_with_role(const std::vector<ConversationMessage>& messages,
                                           std::string_view role, std::size_t from = 0) {
  for (std::size_t i = from; i < messages.size(); ++i) {
    const auto& m = messages[i];
    if (m.role == role && !text::trim_white_space(m.text).empty()) return &m;
  }
  return nullptr;
}

}  // namespace

std::optional<std::string> sanitize_conversation_id(std::string_view id) {
  std::string kept;
  // Filtering comes before the end trimming because dropped characters can expose a dash: ".-x"
  // becomes "-x" and then "x". Different inputs can give the same id, as "a.b" and "ab" do.
  for (char c : id) {
    if (is_ascii_alnum(c) || c == '-' || c == '_') kept += c;
  }
  const auto first = kept.find_first_not_of("-_");
  if (first == std::string::npos) return std::nullopt;
  const auto last = kept.find_last_not_of("-_");
  return kept.substr(first, last - first + 1);
}

std::string truncate_with_ellipsis(std::string_view text, std::size_t limit) {
  const std::string_view trimmed = text::trim_white_space(text);
  if (text::char_count(trimmed) <= limit) return std::string(trimmed);
  // The dots count towards the limit: with a limit of 60, a text of 61 characters keeps 57 and
  // gains "...". A limit below 3 still yields the three dots.
  const std::size_t keep = limit >= 3 ? limit - 3 : 0;
  return std::string(text::truncate_chars(trimmed, keep)) + "...";
}

std::string first_words(std::string_view text, std::size_t count) {
  const auto words = split_words(text);
  if (words.empty()) return "Conversation";
  return truncate_with_ellipsis(join(words, count), 48);
}

// Non-ASCII bytes pass through unchanged, so the UTF-8 stays intact: "ÉCOLE" becomes "École".
std::string title_case_word(std::string_view word) {
  std::string out(word);
  for (std::size_t i = 0; i < out.size(); ++i) {
    char& c = out[i];
    if (i == 0) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    } else if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return out;
}

std::string title_case(std::string_view text) {
  std::string out;
  for (auto word : split_words(text)) {
    if (!out.empty()) out += ' ';
    out += title_case_word(word);
  }
  return out;
}

std::string strip_request_prefix(std::string_view text) {
  // The first match wins, so a longer phrase must stand before its own beginning: with "show "
  // ahead of "show me ", "show me invoices" would leave "me invoices". Only one phrase goes:
  // "please list invoices" gives "list invoices".
  static constexpr std::array<std::string_view, 15> kPhrases = {
      "please ",  "can you ",   "will you ",  "could you ",  "would you ",
      "help me ", "i want to ", "i need to ", "show me ",    "find me ",
      "list ",    "show ",      "find ",      "search for ", "search "};
  const std::string_view trimmed = text::trim_white_space(text);
  const std::string lower = text::to_lower(trimmed);
  for (auto phrase : kPhrases) {
    if (lower.rfind(phrase, 0) != 0) continue;
    // The phrases are ASCII, and only characters that lower-case to one ASCII character can
    // match them, so the phrase covers as many characters of the original text.
    const std::size_t cut = text::truncate_chars(trimmed, text::char_count(phrase)).size();
    return std::string(text::trim_white_space(trimmed.substr(cut)));
  }
  return std::string(trimmed);
}

// Matching is case-sensitive, which is why title_from_request passes its lower-cased copy.
bool contains_any_word(std::string_view text, const std::vector<std::string_view>& words) {
  for (auto word : words) {
    if (text.rfind(word, 0) == 0) return true;
    if (contains(text, " " + std::string(word) + " ")) return true;
  }
  return false;
}

std::string conversation_title(const std::optional<std::string>& given,
                               const std::vector<ConversationMessage>& messages, UtcTime created) {
  std::string title;
  // A blank given title counts as none, so the messages decide.
  if (given && !text::trim_white_space(*given).empty()) {
    title = truncate_with_ellipsis(*given, 80);
  } else if (const auto* first = first_with_role(messages, "user")) {
    title = title_from_request(first->text);
  } else {
    title = "Conversation " + format_minutes(created);
  }
  return title.empty() ? "Conversation" : title;
}

// "Find Tax (2023) files!" becomes "find-tax-2023-files": the space and bracket form one run and
// give one dash, and the dash from the final "!" is trimmed.
std::string slugify(std::string_view title) {
  std::string slug;
  bool in_run = false;
  for (char c : title) {
    if (is_ascii_alnum(c)) {
      slug += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
      in_run = false;
    } else if (!in_run) {
      slug += '-';
      in_run = true;
    }
  }
  const auto first = slug.find_first_not_of('-');
  if (first == std::string::npos) return "";
  return slug.substr(first, slug.find_last_not_of('-') - first + 1);
}

// "Rename files" created at 2024-05-01 09:30:05 gives "20240501-093005-rename-files". For
// four-digit years the result starts and ends with a letter or digit, so sanitize_conversation_id
// returns it unchanged.
std::string derived_conversation_id(std::string_view title, UtcTime created) {
  const std::string stamp = format_id_stamp(created);
  const std::string slug = slugify(title);
  return slug.empty() ? "conversation-" + stamp : stamp + "-" + slug;
}

// The assistant part is the answer to the first request, not the greeting every conversation opens
// with: the first assistant message after the first user message (any, when there is no user one).
std::string conversation_preview(const std::vector<ConversationMessage>& messages) {
  std::string preview;
  const ConversationMessage* user = first_with_role(messages, "user");
  if (user) preview = "User: " + truncate_with_ellipsis(user->text, 60);
  // The pointer's offset is the user message's index. With a greeting at 0, the request at 1 and
  // the answer at 2, the search starts at 2 and skips the greeting.
  const std::size_t after = user ? static_cast<std::size_t>(user - messages.data()) + 1 : 0;
  if (const auto* assistant = first_with_role(messages, "assistant", after)) {
    if (!preview.empty()) preview += " | ";
    preview += "Assistant: " + truncate_with_ellipsis(assistant->text, 60);
  }
  return preview;
}

}  // namespace quelvora::history
