#include "json/number_array.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "json/node.h"

namespace quelvora::json {
namespace {

using Floats = std::optional<std::vector<float>>;
const float kInf = std::numeric_limits<float>::infinity();

TEST(NumberArray, ReadsOnlyOneFlatArrayOfJsonNumbers) {
  struct Case {
    const char* text;
    Floats want;
  } cases[] = {
      {"[]", std::vector<float>{}},
      {" \t\r\n[ ]\n", std::vector<float>{}},
      {"[1,0.1,-2e0,3E+1,4e-1,-0]", std::vector<float>{1, 0.1f, -2, 30, 0.4f, -0.0f}},
      {" [1, 0.1 ,\n-2e0]\r\n", std::vector<float>{1, 0.1f, -2}},
      {"[16777217]", std::vector<float>{16777216.0f}},
      {"[0.100000001490116119384765625]", std::vector<float>{0.1f}},
      {"[3.4028235e38]", std::vector<float>{3.4028235e38f}},
      {"[1e39,-1e39,1e308]", std::vector<float>{kInf, -kInf, kInf}},
      {"[1e400]", std::nullopt},  // beyond double: an overflow the strict reader refuses
      {"[-1e99999999999999999999]", std::nullopt},
      {"[100000000000000000000000000000000000e-10000000000000000000000000]",
       std::vector<float>{0.0f}},
      {"[0.00000000000000000000000000000000001e+400]", std::nullopt},
      {"[1e-60,-1e-400,0.0000e999999]", std::vector<float>{0.0f, -0.0f, 0.0f}},
      {"[1.4e-45]", std::vector<float>{1.4e-45f}},
      // Not JSON numbers, or not one flat array.
      {"[1,null]", std::nullopt},
      {"[\"1\"]", std::nullopt},
      {"[[1]]", std::nullopt},
      {"[true]", std::nullopt},
      {"[{}]", std::nullopt},
      {"[1] x", std::nullopt},
      {"[1][2]", std::nullopt},
      {"[1,]", std::nullopt},
      {"[,1]", std::nullopt},
      {"[1 2]", std::nullopt},
      {"[1", std::nullopt},
      {"[01]", std::nullopt},
      {"[+1]", std::nullopt},
      {"[.5]", std::nullopt},
      {"[1.]", std::nullopt},
      {"[1e]", std::nullopt},
      {"[-]", std::nullopt},
      {"[NaN]", std::nullopt},
      {"[inf]", std::nullopt},
      {"[0x10]", std::nullopt},
      {"[1\v]", std::nullopt},  // vertical tab is no JSON white space
      {"\xEF\xBB\xBF[1]", std::nullopt},
      {"{}", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Floats got = read_number_array_f32(c.text);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (!got) continue;
    ASSERT_EQ(got->size(), c.want->size());
    for (std::size_t i = 0; i < got->size(); ++i) {
      EXPECT_EQ((*got)[i], (*c.want)[i]) << i;
      EXPECT_EQ(std::signbit((*got)[i]), std::signbit((*c.want)[i])) << i;
    }
  }
}

// The reference: the strict tree reader, element by element.
Floats read_through_tree(const std::string& text) {
  auto tree = parse(text);
  if (!tree || tree->kind() != Kind::kArray) return std::nullopt;
  std::vector<float> out;
  for (const Node& n : tree->items()) {
    if (!n.is_number()) return std::nullopt;
    const std::string& s = n.text();
    float f = 0;
    auto res = std::from_chars(s.data(), s.data() + s.size(), f);
    if (res.ec != std::errc()) {
      double d = n.as_double();
      f = std::abs(d) <= std::numeric_limits<float>::max() ? static_cast<float>(d)
          : d < 0                                          ? -kInf
                                                           : kInf;
    }
    out.push_back(f);
  }
  return out;
}

TEST(NumberArray, AgreesWithTheTreeReaderOnGeneratedTexts) {
  std::mt19937 rng(7);
  const std::vector<std::string> pieces = {
      "0",  "1",  "-1",   "0.5",   "1e3",  "-2.5E-3", "7e38",    "3e-50", "01",
      "1.", ".1", "null", "\"x\"", "[",    "1e400",   "-1e-400", "2e308", "0.001e310",
      "]",  ",",  " ",    "\n",    "1e+2", "-0",      "x"};
  for (int round = 0; round < 4000; ++round) {
    std::string text = "[";
    int n = static_cast<int>(rng() % 6);
    for (int i = 0; i < n; ++i) {
      if (i > 0) text += rng() % 10 == 0 ? pieces[rng() % pieces.size()] : ",";
      text += rng() % 8 == 0 ? pieces[rng() % pieces.size()] : pieces[rng() % 8];
    }
    if (rng() % 12 != 0) text += "]";
    if (rng() % 12 == 0) text += pieces[rng() % pieces.size()];
    SCOPED_TRACE(text);
    Floats fast = read_number_array_f32(text);
    Floats tree = read_through_tree(text);
    ASSERT_EQ(fast.has_value(), tree.has_value());
    if (fast) {
      EXPECT_EQ(*fast, *tree);
    }
  }
}

}  // namespace
}  // namespace quelvora::json
