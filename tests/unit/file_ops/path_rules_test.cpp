/*
 * Checks the path helpers on plain strings: normalising, splitting, joining, judging names,
 * spotting placeholders and quoting for logs. No file is created, so the expected values rest on
 * the text alone. The table tests put the input or a label in a scoped trace, so a failed
 * expectation names its row. The two name tables belong together: the second repeats inputs from
 * the first where the stricter rule changes the answer.
 */
#include "file_ops/path_rules.h"

#include <gtest/gtest.h>

#include "text/path_text.h"

namespace quelvora::file_ops {
namespace {

TEST(PathRules, LexicalNormalisationAndComponents) {
  struct Case {
    const char* path;
    const char* normal;
    std::optional<std::string> name;
    std::optional<std::string> parent;
  };
  // "/a//./b/../c.txt" drops the empty part and the dot, lets ".." cancel "b" and leaves
  // "/a/c.txt". At the root ".." has nothing to cancel, so "/a/../../x" gives "/x", while the
  // relative "../up" keeps it.
  const Case cases[] = {
      {"/a/b.pdf", "/a/b.pdf", "b.pdf", "/a"},
      {"/a/b/", "/a/b", "b", "/a"},
      {"/a//./b/../c.txt", "/a/c.txt", "c.txt", "/a"},
      {"/a/../../x", "/x", "x", "/"},
      {"/x", "/x", "x", "/"},
      {"/", "/", std::nullopt, std::nullopt},
      {"//", "/", std::nullopt, std::nullopt},
      {"", "", std::nullopt, std::nullopt},
      {"name", "name", "name", std::nullopt},
      {"../up", "../up", "up", ".."},
      {"/a/..", "/", std::nullopt, std::nullopt},
      {"/a/b.pdf/..", "/a", "a", "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(text::lexical_form(c.path), c.normal);
    EXPECT_EQ(final_component(c.path), c.name);
    EXPECT_EQ(parent_folder(c.path), c.parent);
  }
}

TEST(PathRules, Joining) {
  struct Case {
    const char* base;
    const char* rel;
    const char* joined;
  };
  // Joining does not normalise: "../Archive" keeps its dots. An absolute second path replaces the
  // base.
  for (const Case& c :
       {Case{"/a", "Invoices", "/a/Invoices"}, Case{"/a/", "b", "/a/b"},
        Case{"/a", "/b/x.pdf", "/b/x.pdf"}, Case{"/a", "../Archive", "/a/../Archive"},
        Case{"", "x", "x"}, Case{"/", "x", "/x"}}) {
    SCOPED_TRACE(std::string(c.base) + " + " + c.rel);
    EXPECT_EQ(join_path(c.base, c.rel), c.joined);
  }
}

TEST(PathRules, NewNameIsOneComponent) {
  struct Case {
    std::string name;
    bool valid;
  };
  // Length is limited to 255 bytes. The NUL case passes its length of 3 explicitly, since a plain
  // literal would stop at "a" and be valid.
  const Case cases[] = {
      {"report.pdf", true},
      {"with space & \"quotes\".pdf", true},
      {".hidden", true},
      {"...", true},
      {std::string(255, 'a'), true},
      {std::string(256, 'a'), false},
      {std::string(85, '\xE2'), true},
      {"", false},
      {".", false},
      {"..", false},
      {"a/b", false},
      {"/etc/passwd", false},
      {"../x", false},
      {std::string("a\0b", 3), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_valid_file_name(c.name), c.valid);
  }
}

// A rename may not hide the file or give it a name that breaks the lines it is shown on.
TEST(PathRules, ANewNameIsVisibleAndOnOneLine) {
  struct Case {
    std::string label;
    std::string name;
    bool valid;
  };
  // The edges of each forbidden range are tested: U+2027 passes, U+2028 fails. A lone byte 0x85
  // passes although U+0085, encoded as C2 85, fails. The "b" is appended separately because
  // "\x80b" would read as one hex escape.
  const Case cases[] = {
      {"plain", "report.pdf", true},
      {"dots inside and at the end", "a.b.", true},
      {"accented", "\u00e9t\u00e9.pdf", true},
      {"no-break space", "a\u00a0b", true},
      {"narrow no-break space", "a\u202fb", true},
      {"just below the line separator", "a\u2027b", true},
      {"not UTF-8", std::string("a\x85\xe2\x80") + "b", true},
      {"not UTF-8, long", std::string(85, '\xE2'), true},
      {"leading dot", ".hidden", false},
      {"leading dots", "...", false},
      {"line feed", "a\nb.pdf", false},
      {"carriage return", "a\rb", false},
      {"tab", "a\tb", false},
      {"first C0", std::string("\x01", 1), false},
      {"last C0", "a\x1f", false},
      {"delete", "a\x7f", false},
      {"first C1", "a\u0080", false},
      {"next line", "a\u0085b", false},
      {"last C1", "\u009fa", false},
      {"line separator", "a\u2028b.pdf", false},
      {"paragraph separator", "a\u2029b", false},
      {"empty", "", false},
      {"separator", "a/b", false},
      {"NUL", std::string("a\0b", 3), false},
      {"too long", std::string(256, 'a'), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(is_valid_new_name(c.name), c.valid);
  }
}

TEST(PathRules, Placeholders) {
  for (const char* p : {"", "  ", " NULL ", "null", "Unknown", "\tunknown\n"}) {
    SCOPED_TRACE(p);
    EXPECT_TRUE(is_placeholder_path(p));
  }
  // The whole trimmed text has to match, so a placeholder word inside a longer name does not
  // count.
  for (const char* p : {"/null", "nullx", "a", "unknown file"}) {
    SCOPED_TRACE(p);
    EXPECT_FALSE(is_placeholder_path(p));
  }
}

TEST(PathRules, QuotedForLog) {
  EXPECT_EQ(quoted_for_log(" NULL "), "\" NULL \"");
  EXPECT_EQ(quoted_for_log("a\"b\\c\nd\te\x01"), "\"a\\\"b\\\\c\\nd\\te\\u{1}\"");
}

}  // namespace
}  // namespace quelvora::file_ops
