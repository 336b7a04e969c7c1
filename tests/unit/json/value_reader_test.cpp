// The value rules other stores build their records from (unsigned counters, maps, raw values).
#include "json/value_reader.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "support/test_kit.h"

namespace quelvora::json {
namespace {

// Checks how single values are read from a parsed tree: a helper parses the text, runs the reader
// for the requested type and reduces the result to "ok" or its message. The counter test compares
// those strings, and the map test also looks at the values read. Reading is done as from a parsed
// value, so the expected messages carry no position.
template <class T>
std::string outcome(const char* text) {
  auto tree = parse(text);
  if (!tree) return "unparsed";
  auto r = ValueReader<T>::read(*tree, ReadContext(Source::kValue));
  return r ? "ok" : r.error().message;
}

// -1 is an integer outside the range, hence an invalid value, while 2.0 and -0 count as floating
// point, hence an invalid type. The u32 limit lies between 4294967295 and 4294967296.
TEST(ValueReaders, UnsignedCounters) {
  struct Case {
    std::string got;
    const char* want;
  } cases[] = {
      {outcome<std::uint32_t>("4294967295"), "ok"},
      {outcome<std::uint32_t>("4294967296"), "invalid value: integer `4294967296`, expected u32"},
      {outcome<std::uint32_t>("-1"), "invalid value: integer `-1`, expected u32"},
      {outcome<std::uint32_t>("2.0"), "invalid type: floating point `2.0`, expected u32"},
      {outcome<std::uint64_t>("18446744073709551615"), "ok"},
      {outcome<std::uint64_t>("-0"), "invalid type: floating point `-0.0`, expected u64"},
      {outcome<std::uint64_t>("\"1\""), "invalid type: string \"1\", expected u64"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(c.got, c.want);
  }
}

TEST(ValueReaders, MapsKeepTheLaterValueAndRawValuesPass) {
  auto tree = parse(R"({"a":1,"b":2,"a":3})");
  ASSERT_TRUE(tree);
  const ReadContext ctx(Source::kValue);
  auto m = ValueReader<std::map<std::string, std::uint32_t>>::read(*tree, ctx);
  ASSERT_OK(m);
  // The second "a" replaces the first, unlike record fields, where a repeated key is an error.
  EXPECT_EQ(*m, (std::map<std::string, std::uint32_t>{{"a", 3}, {"b", 2}}));
  using Flags = std::map<std::string, bool>;
  // The alias keeps the comma of the map type out of the macro's arguments.
  EXPECT_EQ(outcome<Flags>("[]"), "invalid type: sequence, expected a map");
  EXPECT_EQ(outcome<Flags>(R"({"x":1})"), "invalid type: integer `1`, expected a boolean");
  auto raw = ValueReader<std::vector<Node>>::read(*parse(R"([null,{"k":[1]},"s"])"), ctx);
  ASSERT_TRUE(raw);
  EXPECT_EQ((*raw)[1].find("k")->items()[0].as_uint(), 1u);
}

}  // namespace
}  // namespace quelvora::json
