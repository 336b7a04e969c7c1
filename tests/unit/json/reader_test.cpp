/*
 * Checks the strict JSON parser and the tree it returns. Accepted texts are examined through their
 * nodes: number class, original spelling, member order, decoded strings and the line and column of
 * each value. Refused texts are examined through the error message, which must say where reading
 * stopped. The last test fixes how deep arrays and objects may nest.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "json/node.h"
#include "support/test_kit.h"

namespace quelvora::json {
namespace {

// Builds `open` repeated, then `inner`, then `close` repeated. Objects need an `inner` value,
// since a key with nothing after its colon would be refused for its syntax and not for its depth.
std::string nested(std::size_t depth, std::string_view open, std::string_view close,
                   std::string_view inner = "") {
  std::string s;
  for (std::size_t i = 0; i < depth; ++i) s += open;
  s += inner;
  for (std::size_t i = 0; i < depth; ++i) s += close;
  return s;
}

// Integers from 0 to 2^64-1 are kUint and negative ones down to -2^63 are kInt. One step beyond
// either end makes a kFloat, as does a fraction or an exponent, even in 5.0. `-0` is a kFloat
// because an integer zero has no sign to keep.
TEST(JsonParse, NumbersKeepTheirClass) {
  struct Case {
    const char* text;
    Kind kind;
    double value;
  } cases[] = {
      {"5", Kind::kUint, 5},
      {"-5", Kind::kInt, -5},
      {"9223372036854775807", Kind::kUint, 9223372036854775807.0},
      {"9223372036854775808", Kind::kUint, 9223372036854775808.0},
      {"18446744073709551615", Kind::kUint, 18446744073709551615.0},
      {"18446744073709551616", Kind::kFloat, 18446744073709551616.0},
      {"-9223372036854775808", Kind::kInt, -9223372036854775808.0},
      {"-9223372036854775809", Kind::kFloat, -9223372036854775809.0},
      {"-0", Kind::kFloat, -0.0},
      {"0", Kind::kUint, 0},
      {"5.0", Kind::kFloat, 5},
      {"1e3", Kind::kFloat, 1000},
      {"-1.5E-2", Kind::kFloat, -0.015},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto n = parse(c.text);
    ASSERT_OK(n);
    EXPECT_EQ(n->kind(), c.kind);
    EXPECT_EQ(n->as_double(), c.value);
    // The spelling tells apart what the double cannot: 9223372036854775807 and 9223372036854775808
    // both convert to 2^63.
    EXPECT_EQ(n->text(), c.text);  // the lexeme as written
  }
  // The comparison in the loop takes 0 and -0 as equal, so the sign is checked here.
  EXPECT_TRUE(std::signbit(parse("-0")->as_double()));
  EXPECT_EQ(parse("[ -12 , 3]")->items()[0].text(), "-12");
}

TEST(JsonParse, ObjectsKeepOrderAndEveryDuplicate) {
  auto n = parse(R"({"b":1,"a":{"x":null},"b":[true,"s\u00e9\n"]})");
  ASSERT_OK(n);
  ASSERT_EQ(n->members().size(), 3u);
  EXPECT_EQ(n->members()[0].key, "b");
  EXPECT_EQ(n->members()[1].key, "a");
  EXPECT_EQ(n->members()[2].key, "b");
  const Node* b = n->find("b");
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(b->kind(), Kind::kArray);  // the last one, as a parsed map keeps it
  EXPECT_EQ(b->items()[1].text(), "s\xC3\xA9\n");
  EXPECT_EQ(n->find("missing"), nullptr);
  EXPECT_TRUE(parse(R"({"\u0041":1})")->find("A"));  // keys are decoded
}

TEST(JsonParse, RecordsWhereValuesSit) {
  // Lines and columns count from 1, and an end position names the last character of the value, not
  // the one after it. In the second line the key's closing quote is at column 5 and the bracket at
  // column 8; `22` runs from column 2 to 3 of the third.
  const char* text = "{\n  \"a\": [1,\n 22],\n  \"b\": \"x\"\n}";
  auto n = parse(text);
  ASSERT_OK(n);
  const Member& a = n->members()[0];
  EXPECT_EQ(a.key_end.line, 2u);
  EXPECT_EQ(a.key_end.column, 5u);
  EXPECT_EQ(a.value.begin().line, 2u);
  EXPECT_EQ(a.value.begin().column, 8u);
  const Node& second = a.value.items()[1];
  EXPECT_EQ(second.begin().line, 3u);
  EXPECT_EQ(second.begin().column, 2u);
  EXPECT_EQ(second.end().column, 3u);
  EXPECT_EQ(n->members()[1].value.end().line, 4u);
  EXPECT_EQ(n->members()[1].value.end().column, 10u);
  EXPECT_EQ(n->end().line, 5u);
  EXPECT_EQ(n->end().column, 1u);
}

TEST(JsonParse, AcceptsOnlyJsonWhitespaceAround) {
  EXPECT_TRUE(parse(" \t\r\n[1] \n\n"));
  for (const char* text : {"\xC2\xA0[1]", "\f[1]", "[1]\v", "\xEF\xBB\xBF[1]", "\xEF\xBB[1]"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse(text));
  }
}

TEST(JsonParse, RefusesMalformedTextWithItsPosition) {
  struct Case {
    // A std::string because one case has a zero byte inside. As a C string it would end after
    // `[1]`, which is valid.
    std::string text;
    // When empty, only the presence of some position is checked.
    std::string suffix;  // where reading stopped
  } cases[] = {
      {"", " at line 1 column 0"},
      {"[1,]", " at line 1 column 4"},
      {"{\"a\" 1}", " at line 1 column 6"},
      {"[1]\n x", " at line 2 column 2"},
      {std::string("[1]\0x", 5), " at line 1 column 4"},
      {"\xEF\xBB\xBF{}", " at line 1 column 1"},
      {"\"\\x\"", ""},
      {"01", ""},
      {"+1", ""},
      {"[1e400]", ""},
      {"\"a\xFF\"", ""},
      {"\"\\ud800\"", ""},
      {"\"tab\there\"", ""},
      {"tru", ""},
      {"NULL", ""},
      {"// c\n1", ""},
      {"{\"a\":1,}", ""},
      {"{1:2}", ""},
      {"[1 2]", ""},
      {"'a'", ""},
      {"\"open", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto n = parse(c.text);
    ASSERT_FALSE(n);
    const std::string& msg = n.error().message;
    EXPECT_NE(msg.find(" at line "), std::string::npos) << msg;
    EXPECT_EQ(msg.find("json.exception"), std::string::npos) << msg;
    if (!c.suffix.empty()) {
      // The size is tested first because the subtraction would wrap on a message shorter than the
      // suffix, and compare would throw.
      EXPECT_TRUE(msg.size() >= c.suffix.size() &&
                  msg.compare(msg.size() - c.suffix.size(), c.suffix.size(), c.suffix) == 0)
          << msg;
    }
  }
  EXPECT_EQ(parse("\xEF\xBB\xBF{}").error().message,
            "unexpected byte order mark at line 1 column 1");
}

TEST(JsonParse, NestingStopsBelowTheLimit) {
  EXPECT_TRUE(parse(nested(kMaxDepth - 1, "[", "]")));
  // Arrays and objects share one count: one array around kMaxDepth - 2 objects is as deep as the
  // pure arrays above, and the number inside adds nothing.
  EXPECT_TRUE(parse("[" + nested(kMaxDepth - 2, "{\"k\":", "}", "1") + "]"));
  auto deep = parse(nested(kMaxDepth, "[", "]"));
  ASSERT_FALSE(deep);
  // The limit is hit at the 128th opening bracket, so 127 levels are the most that parse.
  EXPECT_EQ(deep.error().message, "recursion limit exceeded at line 1 column 128");
  EXPECT_FALSE(parse(nested(kMaxDepth, "{\"a\":", "}", "1")));
  // Far beyond the limit, and unterminated: refused without walking it.
  EXPECT_FALSE(parse(std::string(1'000'000, '[')));
}

}  // namespace
}  // namespace quelvora::json
