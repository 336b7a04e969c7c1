// The text rules of saved conversations: ids, titles, slugs and previews. Counts are in Unicode
// scalar values; "whitespace" is the Unicode White_Space set. All functions are pure.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/records.h"
#include "history/conversation_time.h"

namespace quelvora::history {

// Keeps only ASCII letters, digits, "-" and "_", then strips "-" and "_" from both ends; none
// when nothing is left. The result can only ever name a file inside the conversations folder.
std::optional<std::string> sanitize_conversation_id(std::string_view id);

// The trimmed text when it has at most `limit` characters, else its first limit - 3 and "...".
std::string truncate_with_ellipsis(std::string_view text, std::size_t limit);

// The first `count` words joined by single spaces, cut to 48 characters; "Conversation" when the
// text has no word.
std::string first_words(std::string_view text, std::size_t count);

// ASCII-only title casing of one word: first "a"-"z" upper-cased, later "A"-"Z" lower-cased.
std::string title_case_word(std::string_view word);
std::string title_case(std::string_view text);

// The trimmed text without one leading request phrase ("please ", "show me ", "list ", ...).
std::string strip_request_prefix(std::string_view text);

// True when the text begins with one of the words, or holds one with a space on both sides.
bool contains_any_word(std::string_view text, const std::vector<std::string_view>& words);

// The title of a save: the given title, else one derived from the first user message, else
// "Conversation " and the created time. Roles must be normalised already.
std::string conversation_title(const std::optional<std::string>& given,
                               const std::vector<ConversationMessage>& messages, UtcTime created);

// Lower-case ASCII letters and digits, every run of anything else as one "-", none at the ends.
std::string slugify(std::string_view title);

// "{stamp}-{slug}", or "conversation-{stamp}" for an empty slug.
std::string derived_conversation_id(std::string_view title, UtcTime created);

// "User: ..." and "Assistant: ..." of the first non-blank message of each role, joined by " | ".
std::string conversation_preview(const std::vector<ConversationMessage>& messages);

}  // namespace quelvora::history
