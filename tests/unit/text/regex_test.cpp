/*
 * Exercises the regular expression wrapper: compiling with options, finding one or all matches,
 * replacing, and sharing one compiled pattern between threads. Patterns meant to be valid go
 * through must(), which reports a compile error as a test failure. Subjects are often written as
 * raw bytes, because offsets count bytes and the options decide whether those bytes are taken as
 * characters.
 */
#include "text/regex.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "support/test_kit.h"

namespace quelvora::text {
namespace {

Regex must(std::string_view pattern, RegexOptions options = {}) {
  auto r = Regex::compile(pattern, options);
  EXPECT_OK(r);
  return std::move(*r);
}

// Offsets are zero-based and the end is exclusive: "12-34" starts at 3 and ends at 8. A group that
// took no part and a number beyond the last group both give no value, which differs from an empty
// match.
TEST(Regex, FindGivesGroupsAndOffsets) {
  Regex re = must(R"((\d+)-(x)?(\d+))");
  auto m = re.find("ab 12-34 cd");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->start(), 3u);
  EXPECT_EQ(m->end(), 8u);
  EXPECT_EQ(m->group(0), "12-34");
  EXPECT_EQ(m->group(1), "12");
  EXPECT_FALSE(m->group(2).has_value());  // did not take part
  EXPECT_EQ(m->group(3), "34");
  EXPECT_FALSE(m->group(9).has_value());
  EXPECT_FALSE(re.find("none here"));
  // The start offset 6 lies past the five-byte subject; this must be a plain "no match".
  EXPECT_FALSE(re.find("12-34", 6));
}

TEST(Regex, CompileErrorCarriesMessage) {
  auto r = Regex::compile("(unclosed");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("offset"), std::string::npos);
}

TEST(Regex, OptionsTable) {
  struct Case {
    const char* pattern;
    RegexOptions options;
    const char* subject;
    bool matches;
  };
  // utf makes the bytes count as characters, and ucp makes \b, \s and \d follow Unicode
  // properties. Some subjects are split into two literals because a hex escape takes every hex
  // digit after it, so an "e" right behind \x9f would become part of it.
  RegexOptions unicode{.utf = true, .ucp = true};
  RegexOptions ascii_utf{.utf = true};
  RegexOptions caseless{.caseless = true};
  RegexOptions multiline{.multiline = true};
  RegexOptions plain_dollar{.dollar_end_only = false};
  const Case cases[] = {
      // Unicode \b and \s need UCP.
      {R"(\bstra\b)", unicode,
       "stra\xc3\x9f"
       "e",
       false},
      {R"(\bstra\b)", ascii_utf,
       "stra\xc3\x9f"
       "e",
       true},
      {R"(a\sb)", unicode,
       "a\xc2\xa0"
       "b",
       true},  // no-break space
      {R"(a\sb)", ascii_utf,
       "a\xc2\xa0"
       "b",
       false},
      {R"(\d)", unicode, "\xd9\xa3", true},  // Arabic-Indic three
      {R"(\d)", {}, "\xd9\xa3", false},
      {"ABC", caseless, "xabcx", true},
      {"ABC", {}, "xabcx", false},
      // "$" is the very end unless asked otherwise.
      {"x$", {}, "x\n", false},
      {"x$", plain_dollar, "x\n", true},
      {"^b", multiline, "a\nb", true},
      {"^b", {}, "a\nb", false},
      // Text that is not UTF-8 is searched, not rejected.
      {"ok", unicode, "\xff ok \xfe", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " on " + c.subject);
    EXPECT_EQ(must(c.pattern, c.options).is_match(c.subject), c.matches);
  }
}

TEST(Regex, FindAllAndReplaceAll) {
  Regex digits = must(R"(\d+)");
  auto all = digits.find_all("a1 b22 c333");
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[2].group(0), "333");
  EXPECT_EQ(digits.replace_all("a1 b22 c333", "#"), "a# b# c#");
  // An empty pattern advances a whole character at a time.
  Regex empty = must("", {.utf = true});
  // The empty pattern matches at bytes 0, 1 and 3, since the last character takes two bytes. A
  // step of one byte would put a "|" inside it.
  EXPECT_EQ(empty.replace_all("a\xc3\xa9", "|"), "|a|\xc3\xa9|");
}

TEST(Regex, OneCompiledPatternAcrossThreads) {
  const Regex re = must(R"((\w+)@(\w+))", {.utf = true, .ucp = true});
  std::vector<std::thread> threads;
  std::vector<int> hits(8, 0);
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop goes on changing it while the threads run. Each
    // thread writes only its own element of hits, so no lock is needed.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        std::string s = "user" + std::to_string(i) + "@host" + std::to_string(t);
        auto m = re.find(s);
        // Comparing the group with this thread's own number would expose match data mixed up
        // between threads.
        if (m && m->group(2) == "host" + std::to_string(t)) ++hits[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  // Read only after every thread has been joined, so the counts are final.
  for (int h : hits) EXPECT_EQ(h, 2000);
}

}  // namespace
}  // namespace quelvora::text
