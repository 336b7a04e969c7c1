/*
 * Tests what is sent to the model to classify a file. `classification_messages` combines the
 * pieces tested before it: the allowed categories go into the system prompt, the file's details
 * and text into the user message, and a readable image is attached as a base64 data URL. Long text
 * passes through `smart_chunk_text`, which keeps the start, notable lines and the end. Expected
 * strings are built from counted characters, so the limits can be checked by arithmetic. File
 * tests write into a temporary directory through a shared fixture.
 */
#include "ai/classify_request.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/test_kit.h"

namespace quelvora::ai {
namespace {

// Repeats a whole string, so a two-byte character can be the unit; the fill constructor of
// `std::string` repeats only a single `char`.
std::string repeat(const std::string& unit, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

const std::vector<std::string> kBuiltins(kBuiltinCategories.begin(), kBuiltinCategories.end());

// Appends the extras unchanged after the built-ins, which is the order `allowed_categories` must
// produce.
std::vector<std::string> with(std::vector<std::string> extra) {
  std::vector<std::string> out = kBuiltins;
  out.insert(out.end(), extra.begin(), extra.end());
  return out;
}

// Duplicates are found by comparing lower-cased names, and the first spelling is kept. Nothing is
// trimmed, so ` invoice` with its leading space counts as a new name. The last row needs Unicode
// lower-casing, since Ü and ü differ outside ASCII.
TEST(AllowedCategories, BuiltinsFirstThenNewVisibleNamesOnce) {
  struct Case {
    const char* name;
    std::vector<std::string> visible;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"none", {}, kBuiltins},
      {"builtins again in any case", {"Invoice", "INVOICE", "other", "Bank_Statement"}, kBuiltins},
      {"user names after other", {"Receipts", "Travel"}, with({"Receipts", "Travel"})},
      {"a user name given twice in two cases", {"Receipts", "RECEIPTS"}, with({"Receipts"})},
      {"no trimming", {" invoice"}, with({" invoice"})},
      {"full Unicode lower-casing",
       {"\xC3\x9C"
        "ber",
        "\xC3\xBC"
        "BER"},
       with({"\xC3\x9C"
             "ber"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(allowed_categories(c.visible), c.expected);
  }
}

// The prompt contains a JSON sample with its own braces. Filling in the category list must leave
// those alone, which the checks on the sample's opening lines and on the closing braces confirm.
TEST(SystemPrompt, FillsTheOnePlaceholderAndKeepsLiteralBraces) {
  const std::string prompt = classification_system_prompt(with({"Receipts"}));
  const std::string list =
      "## Allowed categories (you MUST pick exactly one)\n"
      "invoice, bill, contract, tax_document, bank_statement, payroll, report, proposal, "
      "employee_record, presentation, image, other, Receipts\n\n## Category definitions";
  EXPECT_NE(prompt.find(list), std::string::npos);
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  EXPECT_EQ(prompt.rfind("You are an expert FILE INDEXING and DOCUMENT CLASSIFICATION AI", 0), 0u);
  EXPECT_EQ(prompt.find("{}"), std::string::npos);
  EXPECT_NE(prompt.find("## Output (respond with EXACTLY this JSON, no extra keys)\n{\n"
                        "  \"category\": \"<one allowed category>\","),
            std::string::npos);
  EXPECT_NE(prompt.find("\"confidence\": <0.0 to 1.0>,"), std::string::npos);
  EXPECT_NE(
      prompt.find("- bill: A recurring charge or receipt for consumption \xE2\x80\x94 utilities"),
      std::string::npos);
  const std::string tail =
      "    \"contract_parties\": [\"<parties if contract, else empty>\"]\n  }\n}";
  // Guards the subtraction in the next line, which would wrap around for a prompt shorter than the
  // tail.
  ASSERT_GE(prompt.size(), tail.size());
  EXPECT_EQ(prompt.substr(prompt.size() - tail.size()), tail);
}

// Text of up to 9,000 characters is returned as it is, even at 18,000 bytes. One character more
// switches to sections: the first 3,600 and the last 1,800 characters, with no key-line section
// when no line qualifies.
TEST(SmartChunkText, CountsCharactersNotBytes) {
  const std::string e = "\xC3\xA9";  // é, two bytes
  EXPECT_EQ(smart_chunk_text(repeat(e, 9000), 0.1), repeat(e, 9000));
  EXPECT_EQ(smart_chunk_text(repeat("a", 9000), 0.1), repeat("a", 9000));
  const std::string chunked = smart_chunk_text(repeat(e, 9001), 0.1);
  EXPECT_EQ(chunked, "[DOCUMENT START]\n" + repeat(e, 3600) + "\n\n[DOCUMENT END]\n" +
                         repeat(e, 1800) + "\n");
}

TEST(SmartChunkText, SectionsTable) {
  const std::string filler = repeat(repeat("y", 99) + "\n", 60);  // 6,000 characters
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  // With its break this line fills 3,591 of the 3,600 start characters. The nine left hold just
  // `Total due`, cutting that line in the middle.
  const std::string start_line = repeat("x", 3590) + "\n";
  const std::string long_start = start_line + "Total due: 5 \xE2\x82\xAC\n";
  // The cut line must reappear whole among the key lines. Its upper-case copy is trimmed and then
  // dropped as a repeat, while the closing balance is listed although the end section shows it
  // too. Slicing the last 1,800 bytes in the expected text works because that stretch is pure
  // ASCII.
  const std::string straddling = long_start + filler + "  TOTAL DUE: 5 \xE2\x82\xAC  \r\n" +
                                 filler + "Closing balance 7\n" + repeat("z", 100);
  // The 1,900 trailing spaces cover the whole 1,800-character end section, so its heading must
  // disappear as well.
  const std::string blank_end = start_line + filler + repeat(" ", 1900);
  const Case cases[] = {
      {"key lines: one straddling the start, one repeated in another case, one in the end",
       straddling,
       "[DOCUMENT START]\n" + repeat("x", 3590) +
           "\nTotal due\n\n[KEY LINES]\nTotal due: 5 \xE2\x82\xAC\n"
           "Closing balance 7\n\n[DOCUMENT END]\n" +
           std::string(straddling.substr(straddling.size() - 1800)) + "\n"},
      {"an end of only white space gives no end section", blank_end,
       "[DOCUMENT START]\n" + repeat("x", 3590) + "\n" + repeat("y", 9) + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(smart_chunk_text(c.text, 0.1), c.expected);
  }
}

TEST(SmartChunkText, KeyLinesStopAt120LinesOr3600Characters) {
  // Thirteen is the length of the opening marker. The break that closes the last key line stays in
  // the result, so counting breaks counts lines.
  auto key_section = [](const std::string& chunked) {
    const auto begin = chunked.find("\n[KEY LINES]\n");
    const auto end = chunked.find("\n[DOCUMENT END]\n");
    return chunked.substr(begin + 13, end - begin - 13);
  };
  // The 3,600 leading characters fill the start section and the 5,000 trailing ones cover the end,
  // so the `total` lines can appear only as key lines. They are short enough that 120 of them stay
  // under 1,200 characters, and the line limit stops the list first.
  std::string many_short = repeat("a", 3600) + "\n";
  for (int i = 0; i < 200; ++i) many_short += "total " + std::to_string(i) + "\n";
  many_short += repeat("b", 5000);
  const std::string short_keys = key_section(smart_chunk_text(many_short, 0.1));
  EXPECT_EQ(std::count(short_keys.begin(), short_keys.end(), '\n'), 120);
  EXPECT_EQ(short_keys.substr(0, 16), "total 0\ntotal 1\n");

  std::string many_long = repeat("a", 3600) + "\n";
  // Counting from 100 keeps the number at three digits, so each line has 11 + 89 = 100 characters.
  // With only 100 lines, the limit of 120 cannot be the one that applies.
  for (int i = 100; i < 200; ++i)
    many_long += "invoice " + std::to_string(i) + repeat("c", 89) + "\n";
  many_long += repeat("b", 5000);
  const std::string long_keys = key_section(smart_chunk_text(many_long, 0.1));
  // 35 lines of 100 characters and their breaks: a 36th would reach 3,600.
  EXPECT_EQ(std::count(long_keys.begin(), long_keys.end(), '\n'), 35);
  EXPECT_EQ(long_keys.size(), 35u * 101u);
}

// The chunking note depends on the byte count, not the rounded figure: 3,145,728 bytes, exactly 3
// MiB, has none, while one byte more adds it though both print as 3.0MB. The source appears in
// brackets after the date only if given.
TEST(UserMessage, SizeAndDateNotesTable) {
  struct Case {
    const char* name;
    std::uint64_t size;
    std::optional<std::string> date, source;
    std::string expected_head;
  };
  const Case cases[] = {
      {"small, no date", 2048, {}, {}, "Size: 0.0MB"},
      {"exactly 3.0 MB has no note", 3145728, {}, {}, "Size: 3.0MB"},
      {"just above 3.0 MB",
       3145729,
       {},
       {},
       "Size: 3.0MB\n[FILE SIZE: 3.0MB - Using smart chunking to optimize token usage]"},
      {"5 MB rounds to one decimal",
       5347738,
       {},
       {},
       "Size: 5.1MB\n[FILE SIZE: 5.1MB - Using smart chunking to optimize token usage]"},
      {"date with its source", 10, "2024-03-01", "content",
       "Size: 0.0MB\nDetected document date: 2024-03-01 (source: content)"},
      {"date without a source",
       10,
       "2024-03-01",
       {},
       "Size: 0.0MB\nDetected document date: 2024-03-01"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClassifyInput in;
    // Braces and percent signs in the name and text must come through literally, so file data
    // cannot act as a format string.
    in.file_name = "acme {0} %s.pdf";
    in.file_type = "document";
    in.text = "Invoice {} %n text";
    in.size_bytes = c.size;
    in.document_date = c.date;
    in.date_source = c.source;
    EXPECT_EQ(
        classification_user_message(in),
        "INDEXING FILE: acme {0} %s.pdf\nFile Type: document\n" + c.expected_head +
            "\n\nExtracted Content:\nInvoice {} %n text\n\nProvide indexing metadata as JSON.");
  }
}

// Shared by two test suites through aliases, which give each its own name in the test output.
class TempFiles : public ::testing::Test {
 protected:
  std::string write(const std::string& name, const std::string& bytes) {
    const auto path = dir_ / name;
    // The temporary stream closes at the end of this statement, so the bytes are written out
    // before the caller reads the path. Binary mode keeps them unaltered.
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }
  test_support::TempDir tmp_{"qv-ai-unit"};
  // Initialized from `tmp_`, so it must stay declared after it: members are constructed in
  // declaration order.
  const std::filesystem::path dir_ = tmp_.path();
};

using ImageDataUrl = TempFiles;

// The type comes from the extension in any case, not from the bytes, and unknown or absent
// extensions get the generic type. Lengths of one to four bytes cover the padding forms, and the
// bytes FF 00 FE show the standard alphabet with `/` and `+` as well as an embedded zero. An empty
// file gives just the prefix.
TEST_F(ImageDataUrl, MimeTypeAndBase64Table) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string expected;
  };
  const Case cases[] = {
      {"a.png", "ab", "data:image/png;base64,YWI="},
      {"scan.JPG", "abc", "data:image/jpeg;base64,YWJj"},
      {"b.jpeg", "a", "data:image/jpeg;base64,YQ=="},
      {"c.gif", "abcd", "data:image/gif;base64,YWJjZA=="},
      {"d.WebP", std::string("\xFF\x00\xFE", 3), "data:image/webp;base64,/wD+"},
      {"e.heic", "", "data:application/octet-stream;base64,"},
      {"noext", "abc", "data:application/octet-stream;base64,YWJj"},
      {".png", "abc", "data:application/octet-stream;base64,YWJj"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto url = image_data_url(write(c.name, c.bytes));
    ASSERT_OK(url);
    EXPECT_EQ(*url, c.expected);
  }
}

TEST_F(ImageDataUrl, RefusesLargeAndMissingFiles) {
  const std::string big = write("big.png", "");
  // Growing an empty file avoids building 25 MiB in memory. The size alone decides the refusal.
  std::filesystem::resize_file(big, 25 * 1024 * 1024);
  auto refused = image_data_url(big);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "image too large for vision (26214400 bytes > 20971520 limit)");

  const std::string limit = write("limit.png", "");
  std::filesystem::resize_file(limit, kMaxImageBytes);
  auto at_limit = image_data_url(limit);
  ASSERT_TRUE(at_limit);
  // The limit itself is allowed. 20,971,520 bytes make 6,990,507 groups of three, the last one
  // padded, and four characters per group give 27,962,028.
  EXPECT_EQ(at_limit->size(), std::string("data:image/png;base64,").size() + 27962028u);

  auto missing = image_data_url((dir_ / "gone.png").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");

  // A directory with an image name passes the extension rule and must surface the system's read
  // error, not an empty image.
  const std::filesystem::path folder = dir_ / "folder.png";
  std::filesystem::create_directory(folder);
  auto unreadable = image_data_url(folder.string());
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().message, "Is a directory (os error 21)");
}

using ClassificationMessages = TempFiles;

TEST_F(ClassificationMessages, AttachesAReadableImageAndFallsBackToText) {
  ClassifyInput in;
  in.file_name = "shot.png";
  in.file_type = "image";
  in.text = "Page 1";
  in.size_bytes = 3;
  in.category_names = {"Receipts"};
  in.image_path = write("shot.png", "abc");
  auto messages = classification_messages(in);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].role, "system");
  EXPECT_EQ(std::get<std::string>(messages[0].content),
            classification_system_prompt(allowed_categories(in.category_names)));
  EXPECT_EQ(messages[1].role, "user");
  // `std::get` throws if the content is plain text, so this line also proves that the image
  // switched the message to parts.
  const auto& parts = std::get<std::vector<ContentPart>>(messages[1].content);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].kind, ContentPart::Kind::kText);
  EXPECT_EQ(parts[0].text, classification_user_message(in));
  EXPECT_EQ(parts[1].kind, ContentPart::Kind::kImageUrl);
  EXPECT_EQ(parts[1].url, "data:image/png;base64,YWJj");
  EXPECT_EQ(parts[1].detail, "low");

  // An image that cannot be read is not an error: the same user text is sent as a plain string,
  // just as when no image path is set.
  in.image_path = (dir_ / "missing.png").string();
  messages = classification_messages(in);
  EXPECT_EQ(std::get<std::string>(messages[1].content), classification_user_message(in));
  in.image_path.reset();
  messages = classification_messages(in);
  EXPECT_EQ(std::get<std::string>(messages[1].content), classification_user_message(in));
}

}  // namespace
}  // namespace quelvora::ai
