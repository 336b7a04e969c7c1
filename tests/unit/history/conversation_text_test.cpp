// Titles, ids, slugs and previews of saved conversations.
#include "history/conversation_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quelvora::history {
namespace {

// The cases differ only in role and text. The time is fixed and the last three members stay empty.
ConversationMessage msg(std::string role, std::string text) {
  return {std::move(role), std::move(text), "2024-05-01T09:30:00+00:00", {}, {}, {}};
}

// The seconds are 59.5 on purpose: rounding would turn the minute into 09:31 or the stamp into
// 093100, while the tests expect 09:30 and 093059. The result is dereferenced unchecked, so the
// text must stay one that parse_rfc3339 reads.
const UtcTime kCreated = *parse_rfc3339("2024-05-01T09:30:59.5Z");

// No title is given, so each one is built from the message. "Show me the invoices from 2023" loses
// its request phrase, gets "Find" in front and is title-cased. "Find" counts towards the limit of
// six words, so "find one two three four five six seven" ends at "Five". The last row shows the
// length limit: 45 characters and three dots make 48.
TEST(ConversationTitle, FromTheFirstUserMessage) {
  struct Case {
    const char* text;
    const char* title;
  } cases[] = {
      {"Show me the invoices from 2023", "Find The Invoices From 2023"},
      {"Where are my tax files?", "Find Where Are My Tax Files"},
      {"Please summarize my contract and then email it", "Summarize My Contract"},
      {"Which invoices are on my computer", "Organize files"},  // "put" inside "computer"
      {"Rename and delete old scans", "Rename files"},
      {"show the file paths of my scans", "Show file paths"},
      {"Remove the duplicates", "Delete files"},
      {"please restore my notes", "Organize files"},  // "store" inside "restore"
      {"Showcase reports", "Find Showcase Reports"},  // a word's start counts at the beginning
      {"tell me what is due", "Find Tell Me What Is Due"},
      {"tell me about what", "Tell Me About What"},  // a last word without a space after it
      {"  mcDONALD's   éCOLE  reports  ", "Mcdonald's école Reports"},
      {"Hello! world", "Hello"},
      {"Why? Because", "Why"},
      {"a AND THEN b", "A And Then B"},  // the cut is case-sensitive
      {"one two three four five six seven eight", "One Two Three Four Five Six"},
      {"find one two three four five six seven", "Find One Two Three Four Five"},
      {"Please can you list invoices", "Find Can You List Invoices"},
      {"!!!", "Conversation"},
      // Unicode spaces separate words like ASCII ones and never reach the title.
      {"Show\u00a0me\u2003the\u3000invoices\u2028now", "Find The Invoices Now"},
      {"\u00a0\u2003hello\u00a0there\u2003", "Hello There"},
      {"Supercalifragilisticexpialidocious-and-its-friends-are-long words",
       "Supercalifragilisticexpialidocious-and-its-fr..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(conversation_title(std::nullopt, {msg("user", c.text)}, kCreated), c.title);
  }
}

TEST(ConversationTitle, GivenTitlesAndFallbacks) {
  // A greeting and a blank user message come first, so "Find My Files" proves that both are passed
  // over and that the later "rename everything" does not count.
  const std::vector<ConversationMessage> chat = {msg("assistant", "Hi"), msg("user", "   "),
                                                 msg("user", "list my files"),
                                                 msg("user", "rename everything")};
  EXPECT_EQ(conversation_title(std::nullopt, chat, kCreated), "Find My Files");
  EXPECT_EQ(conversation_title(std::string("  Taxes 2024 \u00a0"), chat, kCreated), "Taxes 2024");
  // A given title of nothing but white space counts as no title.
  EXPECT_EQ(conversation_title(std::string(" \u2003 "), chat, kCreated), "Find My Files");
  const std::string hundred(100, 'x');
  // The limit is 80 characters with the dots included: 77 + 3. Exactly 80, as in the next check,
  // stays whole.
  EXPECT_EQ(conversation_title(hundred, chat, kCreated), std::string(77, 'x') + "...");
  EXPECT_EQ(conversation_title(std::string(80, 'y'), chat, kCreated), std::string(80, 'y'));
  // The limit counts characters, not bytes. 81 accented letters take 162 bytes, and a cut at byte
  // 77 would split one of them.
  std::string accents;
  for (int i = 0; i < 81; ++i) accents += "é";
  std::string want;
  for (int i = 0; i < 77; ++i) want += "é";
  EXPECT_EQ(conversation_title(accents, chat, kCreated), want + "...");
  // Without a user message that has text, the creation time is the title. The assistant's "x" is
  // not used in its place.
  EXPECT_EQ(
      conversation_title(std::nullopt, {msg("user", " \n "), msg("assistant", "x")}, kCreated),
      "Conversation 2024-05-01 09:30");
  EXPECT_EQ(conversation_title(std::nullopt, {}, kCreated), "Conversation 2024-05-01 09:30");
}

TEST(ConversationText, WordRules) {
  EXPECT_EQ(title_case_word("mcDONALD's"), "Mcdonald's");
  // Only an ASCII first letter is raised, so the accented one stays small while the rest is still
  // lowered.
  EXPECT_EQ(title_case_word("éCOLE"), "école");
  EXPECT_EQ(title_case_word("1ABC"), "1abc");
  EXPECT_EQ(title_case("  a\u00a0b\tc  "), "A B C");
  // Text without a word gives the fixed title, not an empty string.
  EXPECT_EQ(first_words(" \u2003 ", 5), "Conversation");
  EXPECT_EQ(first_words("a  b \n c d", 3), "a b c");
  // White space at the ends goes before the length is measured: 10 characters become 6, which
  // fits. The 7 characters of the next check become 3 and three dots.
  EXPECT_EQ(truncate_with_ellipsis("  abcdef  ", 6), "abcdef");
  EXPECT_EQ(truncate_with_ellipsis("abcdefg", 6), "abc...");

  struct Case {
    const char* in;
    const char* out;
  } prefixes[] = {
      {"Please can you list invoices", "can you list invoices"},
      {"  SHOW ME   the files ", "the files"},
      {"search for x", "x"},
      {"searching", "searching"},
      {"list", "list"},  // the phrase ends in a space
      {"Find\u00a0me x", "Find\u00a0me x"},
      {"I WANT TO go", "go"},
  };
  for (const auto& c : prefixes) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(strip_request_prefix(c.in), c.out);
  }
  // At the very start a word matches without a boundary after it, as in "showcase". Further on it
  // needs a space on both sides, which "please find" lacks behind the word and "refind it" lacks
  // before it.
  const std::vector<std::string_view> words = {"show", "find"};
  EXPECT_TRUE(contains_any_word("showcase", words));
  EXPECT_TRUE(contains_any_word("please find it", words));
  EXPECT_FALSE(contains_any_word("please find", words));
  EXPECT_FALSE(contains_any_word("refind it", words));
}

// Characters other than ASCII letters, digits, "-" and "_" are dropped, and "-" and "_" are then
// stripped from both ends but kept inside: "-_a_-b-_" gives "a_-b". An id with nothing left is
// nullopt, not an empty string.
TEST(ConversationId, SanitisingKeepsOnlySafeCharacters) {
  struct Case {
    const char* in;
    std::optional<std::string> out;
  } cases[] = {
      {"abc def!", "abcdef"},
      {"__x-1__", "x-1"},
      {"--", std::nullopt},
      {"", std::nullopt},
      {"!!!", std::nullopt},
      {"../x", "x"},
      {"../../etc/passwd", "etcpasswd"},
      {"/abs/path", "abspath"},
      {"..", std::nullopt},
      {"a/../../b", "ab"},
      {"C:\\Windows\\x", "CWindowsx"},
      {"My_Conv-ID", "My_Conv-ID"},  // letter case stays
      {"-_a_-b-_", "a_-b"},
      {"x\u00e9y\tz", "xyz"},
      {"r\u00e9sum\u00e9", "rsum"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(sanitize_conversation_id(c.in), c.out);
  }
}

// The slug is lower-cased and each run of other characters becomes a single "-", even the two
// bytes of an accented letter. Unlike in sanitising, "_" is replaced as well. A title that leaves
// no slug gives "conversation-" with the stamp behind it instead of in front.
TEST(ConversationId, SlugsAndStamps) {
  struct Case {
    const char* title;
    const char* id;
  } cases[] = {
      {"Résumé 2024 (final)", "20240501-093059-r-sum-2024-final"},
      {"Find The Invoices From 2023", "20240501-093059-find-the-invoices-from-2023"},
      {"  --Hello,   World!--  ", "20240501-093059-hello-world"},
      {"日本語", "conversation-20240501-093059"},
      {"...", "conversation-20240501-093059"},
      {"a__b", "20240501-093059-a-b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(derived_conversation_id(c.title, kCreated), c.id);
  }
}

// The first request and the answer to it: a greeting before the request is not the answer.
TEST(ConversationPreview, FirstRequestAndItsAnswer) {
  // Each part holds at most 60 characters, 57 and three dots here. The "User: " label is not
  // counted.
  const std::string seventy(70, 'u');
  EXPECT_EQ(conversation_preview({msg("user", seventy)}), "User: " + std::string(57, 'u') + "...");
  EXPECT_EQ(conversation_preview({}), "");
  EXPECT_EQ(conversation_preview({msg("user", "  "), msg("assistant", "\n")}), "");
  // The assistant text before the request is left out, and " hi " is trimmed.
  EXPECT_EQ(conversation_preview({msg("assistant", " Sure\nthing "), msg("user", " "),
                                  msg("user", " hi "), msg("assistant", "later")}),
            "User: hi | Assistant: later");
  // The opening assistant message is shown only when there is no user request at all.
  EXPECT_EQ(conversation_preview({msg("assistant", "only")}), "Assistant: only");
  // A blank answer is skipped and the next one with text is taken.
  EXPECT_EQ(conversation_preview({msg("assistant", "Hi! I'm your Quelvora assistant."),
                                  msg("user", "find invoices"), msg("assistant", " "),
                                  msg("assistant", "Found 2 invoices.")}),
            "User: find invoices | Assistant: Found 2 invoices.");
  EXPECT_EQ(conversation_preview({msg("assistant", "Hi!"), msg("user", "find invoices")}),
            "User: find invoices");
}

}  // namespace
}  // namespace quelvora::history
