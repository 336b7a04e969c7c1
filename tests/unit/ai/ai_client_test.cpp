/*
 * Checks the text side of the AI client without touching the network: request bodies going out,
 * and status lines, decoded replies, embedding vectors, redacted keys and shortened excerpts
 * coming back. Most tests are tables whose rows carry an input and the exact expected bytes, with
 * a trace naming the failing row. Limits are tested on both sides of the edge, because several of
 * them count bytes yet must not split a UTF-8 character. The last test covers cancellation, where
 * a subscription handle decides how long a callback stays registered.
 */
#include "ai/ai_client.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ai/http_client.h"
#include "json/node.h"
#include "support/test_kit.h"

namespace quelvora::ai {
namespace {

// Leaves `kind` at its default, so the expected `"type":"text"` also proves that a fresh part is a
// text part.
ContentPart text_part(std::string text) {
  ContentPart part;
  part.text = std::move(text);
  return part;
}

// Leaves `detail` unset. The `"detail":"low"` in the expected body therefore comes from the
// default of `ContentPart`.
ContentPart image_part(std::string url) {
  ContentPart part;
  part.kind = ContentPart::Kind::kImageUrl;
  part.url = std::move(url);
  return part;
}

TEST(ChatRequestBody, IsCompactWithSortedKeysAtEveryLevel) {
  struct Case {
    const char* name;
    std::vector<ChatMessage> messages;
    bool json_mode;
    std::string expected;
  };
  const Case cases[] = {
      {"text",
       {{"system", std::string("Be brief.")}, {"user", std::string("Hello")}},
       false,
       R"({"max_completion_tokens":8000,"messages":[{"content":"Be brief.","role":"system"},)"
       R"({"content":"Hello","role":"user"}],"model":"gpt-5-nano-2025-08-07"})"},
      {"json mode",
       {{"user", std::string("x")}},
       true,
       R"({"max_completion_tokens":8000,"messages":[{"content":"x","role":"user"}],)"
       R"("model":"gpt-5-nano-2025-08-07","response_format":{"type":"json_object"}})"},
      {"image part after text part",
       {{"user",
         std::vector<ContentPart>{text_part("Look"), image_part("data:image/png;base64,AA==")}}},
       true,
       R"({"max_completion_tokens":8000,"messages":[{"content":[{"text":"Look","type":"text"},)"
       R"({"image_url":{"detail":"low","url":"data:image/png;base64,AA=="},"type":"image_url"}],)"
       R"("role":"user"}],"model":"gpt-5-nano-2025-08-07","response_format":{"type":"json_object"}})"},
      {"escapes and non-ASCII text",
       {{"user", std::string("a\"b\\c\nd\te\x01 caf\xC3\xA9 \x7F /")}},
       false,
       "{\"max_completion_tokens\":8000,\"messages\":[{\"content\":\"a\\\"b\\\\c\\nd\\te\\u0001 "
       "caf\xC3\xA9 \x7F /\",\"role\":\"user\"}],\"model\":\"gpt-5-nano-2025-08-07\"}"},
      {"no messages",
       {},
       false,
       R"({"max_completion_tokens":8000,"messages":[],"model":"gpt-5-nano-2025-08-07"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(chat_request_body(kChatModel, c.messages, c.json_mode), c.expected);
  }
}

// The limit counts bytes, but the cut moves back to the start of a character that would be split.
// With 5,999 bytes of `b` before é, the input ends at 5,999 bytes, whereas 7,000 ASCII bytes are
// cut at exactly 6,000.
TEST(EmbeddingRequestBody, CutsTheInputAt6000BytesOnACharacterBoundary) {
  const std::string exact(6000, 'a');
  // A two-byte character over bytes 6,000 and 6,001 is left out whole.
  const std::string split = std::string(5999, 'b') + "\xC3\xA9" + "tail";
  struct Case {
    const char* name;
    std::string text;
    std::string input;
  };
  const Case cases[] = {
      {"empty", "", ""},
      {"exactly 6000 bytes", exact, exact},
      {"character across the limit", split, std::string(5999, 'b')},
      {"longer ASCII", std::string(7000, 'c'), std::string(6000, 'c')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(embedding_request_body(c.text),
              "{\"input\":\"" + c.input + "\",\"model\":\"text-embedding-3-small\"}");
  }
}

// Codes without a standard phrase, such as 299 and 999, keep their number and get a fixed
// placeholder, so the result still shows what the server sent.
TEST(StatusText, UsesTheStandardReasonPhrases) {
  struct Case {
    long code;
    const char* text;
  };
  const Case cases[] = {
      {200, "200 OK"},
      {201, "201 Created"},
      {401, "401 Unauthorized"},
      {404, "404 Not Found"},
      {429, "429 Too Many Requests"},
      {500, "500 Internal Server Error"},
      {503, "503 Service Unavailable"},
      {299, "299 <unknown status code>"},
      {999, "999 <unknown status code>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(status_text(c.code), c.text);
  }
}

// `charset_of` picks the label out of the content type and `decode_text` turns the bytes into
// UTF-8. A byte that is invalid in UTF-8 becomes U+FFFD, written EF BF BD here, instead of failing
// the decode. Literals such as `"a\xFF" "b"` are split because a hex escape would otherwise take
// the `b` as another digit.
TEST(ReplyText, IsDecodedWithTheDeclaredCharset) {
  struct Case {
    const char* name;
    std::string content_type;
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {
      {"no charset is UTF-8", "application/json", "caf\xC3\xA9", "caf\xC3\xA9"},
      {"bad UTF-8 bytes", "application/json",
       "a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"latin-1", "application/json; charset=ISO-8859-1", "caf\xE9", "caf\xC3\xA9"},
      {"quoted label", "text/plain; charset=\"windows-1252\"", "\x80 5", "\xE2\x82\xAC 5"},
      {"second parameter", "text/plain; format=flowed; charset=utf-8", "\xC3\xA9", "\xC3\xA9"},
      {"unknown label reads as UTF-8", "text/plain; charset=x-no-such", "\xC3\xA9\xFF",
       "\xC3\xA9\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode_text(c.bytes, charset_of(c.content_type)), c.text);
  }
}

// Nine elements go in and six come out: null, the string and `true` are skipped, which shifts
// later values forward. Numbers too large for a float, 1e39 and -3.5e38, keep their place as 0.0,
// so positions among the numbers are preserved.
TEST(ParseEmbeddingVector, KeepsNumbersInOrderAndNeverAnInfinity) {
  auto parsed = json::parse("[1, -2, 0.5, null, \"3\", 1e39, -3.5e38, true, 18446744073709551615]");
  ASSERT_OK(parsed);
  const std::vector<float> v = parse_embedding_vector(parsed->items());
  ASSERT_EQ(v.size(), 6u);
  EXPECT_EQ(v[0], 1.0f);
  EXPECT_EQ(v[1], -2.0f);
  EXPECT_EQ(v[2], 0.5f);
  // Beyond the range of a 32-bit float: stored as 0.0, never as an infinity.
  EXPECT_EQ(v[3], 0.0f);
  EXPECT_EQ(v[4], 0.0f);
  // The largest unsigned 64-bit integer must survive parsing as a number. A float cannot hold it
  // exactly, hence the comparison with a tolerance.
  EXPECT_FLOAT_EQ(v[5], 18446744073709551615.0f);
  for (float x : v) EXPECT_TRUE(std::isfinite(x));
}

// Length is counted in bytes, with 512 accepted and 513 refused, and an empty key passes. Spaces,
// control characters and non-ASCII bytes are refused wherever they stand, so a stray leading space
// is reported and not trimmed. The row with an embedded NUL passes a length of 4, since the string
// would otherwise end at the NUL.
TEST(ApiKey, OnlyVisibleAsciiOfAtMost512BytesIsAKey) {
  struct Case {
    std::string key;
    const char* error;  // nullptr: accepted
  };
  const Case cases[] = {
      {"sk-proj-abc123_-XYZ", nullptr},
      {"", nullptr},
      {"!~\"#$%&'()*+,./:;<=>?@[\\]^`{|}", nullptr},  // every visible ASCII sign
      {std::string(512, 'k'), nullptr},
      {std::string(513, 'k'), kLongKeyText},
      {std::string(5 * 1024 * 1024, 'k'), kLongKeyText},
      {"sk\xC2\xA0x", kBadKeyText},  // no-break space
      {"k\xC3\xBCsk", kBadKeyText},  // ü
      {"caf\xC3\xA9-key", kBadKeyText},
      {"sk\tkey", kBadKeyText},
      {"sk key", kBadKeyText},
      {" sk", kBadKeyText},
      {"sk-a\r\nX-Evil: 1", kBadKeyText},
      {"sk\n", kBadKeyText},
      {std::string("sk\0x", 4), kBadKeyText},
      {"sk\x7F", kBadKeyText},
      {"sk\x1F", kBadKeyText},
      {"\tsk", kBadKeyText},
      {"sk\xC2\x85", kBadKeyText},      // U+0085, next line
      {"sk\xC2\x80x", kBadKeyText},     // U+0080, C1
      {"sk\xC2\x9F", kBadKeyText},      // U+009F, C1
      {"sk\xE2\x80\xA8", kBadKeyText},  // U+2028
      {"sk\xE2\x80\xA9", kBadKeyText},  // U+2029
      {"sk\xE2\x80\x8B", kBadKeyText},  // zero-width space
      {"sk\xE2\x80\x8C", kBadKeyText},  // zero-width non-joiner
      {"sk\xE2\x81\xA0", kBadKeyText},  // word joiner
      {"\xEF\xBB\xBFsk", kBadKeyText},  // BOM
      {"sk\xC2\xAD", kBadKeyText},      // soft hyphen
      {"sk\xFF", kBadKeyText},          // not UTF-8 at all
  };
  for (const auto& c : cases) {
    // Shortened because one row holds a 5 MiB key that would flood the failure output.
    SCOPED_TRACE(c.key.substr(0, 40));
    Status s = check_api_key(c.key);
    EXPECT_EQ(s.has_value(), c.error == nullptr);
    // The second condition keeps a wrongly accepted key from reaching `error()`, which needs a
    // failed status.
    if (c.error != nullptr && !s) {
      EXPECT_EQ(s.error().message, c.error);
    }
  }
}

// Keys under eight bytes are left in the text: `abc1234` has seven and stays, `12345678` has eight
// and becomes `***`. The last row shows that an empty key replaces nothing.
TEST(RedactKey, ReplacesEveryOccurrenceOfKeysOfEightBytesOrMore) {
  struct Case {
    std::string body;
    std::string key;
    std::string expected;
  };
  const Case cases[] = {
      {"bad key sk-12345678 and sk-12345678", "sk-12345678", "bad key *** and ***"},
      {"short abc1234 stays", "abc1234", "short abc1234 stays"},
      {"exactly 12345678", "12345678", "exactly ***"},
      {"nothing here", "sk-12345678", "nothing here"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(redact_key(c.body, c.key), c.expected);
  }
}

// The count in the note is what was cut from the reply plus `unread`. One byte over the limit with
// 1,000 unread gives 1001. In the straddling row the two-byte character and the four bytes of
// `tail` make 6. Unread bytes alone also produce the note, even when the kept text is short.
TEST(ReplyExcerpt, KeepsTheFirst64KiBOnACharacterBoundaryAndCountsTheRest) {
  const std::size_t kLimit = 64 * 1024;
  const std::string at_limit(kLimit, 'a');
  // A two-byte character straddling the limit goes whole into the part left out.
  const std::string straddling = std::string(kLimit - 1, 'a') + "\xC3\xA9" + "tail";
  struct Case {
    const char* name;
    std::string reply;
    std::string expected;
    std::size_t unread = 0;  // bytes past the read bound, never kept
  };
  const Case cases[] = {
      {"short", "{\"a\":1}", "{\"a\":1}"},
      {"empty", "", ""},
      {"exactly the limit", at_limit, at_limit},
      {"one byte over", at_limit + "b", at_limit + " [... 1 more bytes left out]"},
      {"twenty megabytes", at_limit + std::string(20 * 1024 * 1024, 'z'),
       at_limit + " [... 20971520 more bytes left out]"},
      {"no split character", straddling,
       std::string(kLimit - 1, 'a') + " [... 6 more bytes left out]"},
      {"unread bytes counted", at_limit + "b", at_limit + " [... 1001 more bytes left out]", 1000},
      {"unread after a short text", "ab", "ab [... 7 more bytes left out]", 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(reply_excerpt(c.reply, c.unread), c.expected);
  }
}

// Reading `woken` straight after the call works only because callbacks have run by the time
// `notify_waiters` returns.
TEST(CancelNotify, WakesSubscribersOnlyWhileSubscribed) {
  CancelNotify notify;
  int woken = 0;
  {
    auto sub = notify.subscribe([&] { ++woken; });
    notify.notify_waiters();
    EXPECT_EQ(woken, 1);
    // Moving the handle must carry the registration along without doubling it: the next
    // notification raises the count by one, not by two or zero.
    auto moved = std::move(sub);
    notify.notify_waiters();
    EXPECT_EQ(woken, 2);
  }
  // The block has destroyed both handles, so the callback is gone and the count stays at 2.
  notify.notify_waiters();
  EXPECT_EQ(woken, 2);
}

}  // namespace
}  // namespace quelvora::ai
