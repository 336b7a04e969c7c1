// Typed reading of parsed JSON values: the value rules shared by every record, and a table-driven
// record reader (object form with any key order, or array form with one element per field).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/result.h"
#include "json/node.h"

namespace quelvora::json {

// Where the value came from. Text errors carry " at line {} column {}"; a record given as a
// too-long array is a syntax fault in text and an invalid length in a parsed argument value.
enum class Source { kText, kValue };

class ReadContext {
 public:
  constexpr explicit ReadContext(Source source) : source_(source) {}
  Source source() const { return source_; }
  Error error(std::string message, Position at) const;

 private:
  Source source_;
};

// How a found value is named in an error: "null", "boolean `true`", "integer `5`",
// "floating point `1.0`", "string \"x\"", "sequence", "map".
std::string describe(const Node& value);

Error invalid_type(const Node& found, std::string_view expected, const ReadContext& ctx);

Result<std::string> read_string(const Node& v, const ReadContext& ctx);
// An integer written without fraction or exponent within int64 ("i64").
Result<std::int64_t> read_json_i64(const Node& v, const ReadContext& ctx);
// Any number ("f64").
Result<double> read_json_f64(const Node& v, const ReadContext& ctx);
Result<bool> read_bool(const Node& v, const ReadContext& ctx);
// Non-negative integers within the range ("u32", "u64").
Result<std::uint32_t> read_json_u32(const Node& v, const ReadContext& ctx);
Result<std::uint64_t> read_json_u64(const Node& v, const ReadContext& ctx);

// ValueReader<T>::read(node, ctx) reads a T; records add their own specialisations.
template <class T>
struct ValueReader;

template <>
struct ValueReader<std::string> {
  static Result<std::string> read(const Node& v, const ReadContext& c) { return read_string(v, c); }
};
template <>
struct ValueReader<std::int64_t> {
  static Result<std::int64_t> read(const Node& v, const ReadContext& c) {
    return read_json_i64(v, c);
  }
};
template <>
struct ValueReader<double> {
  static Result<double> read(const Node& v, const ReadContext& c) { return read_json_f64(v, c); }
};
template <>
struct ValueReader<bool> {
  static Result<bool> read(const Node& v, const ReadContext& c) { return read_bool(v, c); }
};
template <>
struct ValueReader<std::uint32_t> {
  static Result<std::uint32_t> read(const Node& v, const ReadContext& c) {
    return read_json_u32(v, c);
  }
};
template <>
struct ValueReader<std::uint64_t> {
  static Result<std::uint64_t> read(const Node& v, const ReadContext& c) {
    return read_json_u64(v, c);
  }
};

template <class T>
struct ValueReader<std::optional<T>> {
  static Result<std::optional<T>> read(const Node& v, const ReadContext& c) {
    if (v.is_null()) return std::optional<T>();
    auto inner = ValueReader<T>::read(v, c);
    if (!inner) return inner.error();
    return std::optional<T>(std::move(*inner));
  }
};

template <class T>
struct ValueReader<std::vector<T>> {
  static Result<std::vector<T>> read(const Node& v, const ReadContext& c) {
    if (v.kind() != Kind::kArray) return invalid_type(v, "a sequence", c);
    std::vector<T> out;
    out.reserve(v.items().size());
    for (const Node& item : v.items()) {
      auto element = ValueReader<T>::read(item, c);
      if (!element) return element.error();
      out.push_back(std::move(*element));
    }
    return out;
  }
};

// An object as a map; a key given twice keeps its later value.
template <class T>
struct ValueReader<std::map<std::string, T>> {
  static Result<std::map<std::string, T>> read(const Node& v, const ReadContext& c) {
    if (v.kind() != Kind::kObject) return invalid_type(v, "a map", c);
    std::map<std::string, T> out;
    for (const Member& m : v.members()) {
      auto element = ValueReader<T>::read(m.value, c);
      if (!element) return element.error();
      out.insert_or_assign(m.key, std::move(*element));
    }
    return out;
  }
};

// Any value, kept as it is.
template <>
struct ValueReader<Node> {
  static Result<Node> read(const Node& v, const ReadContext&) { return v; }
};

template <class T>
inline constexpr bool kIsOptional = false;
template <class T>
inline constexpr bool kIsOptional<std::optional<T>> = true;

// One field of a record: its key, whether it must be present, and how its value is stored.
template <class R>
struct FieldSpec {
  std::string_view name;
  bool required;
  Status (*read)(R& out, const Node& value, const ReadContext& ctx);
};

template <class>
struct MemberTraits;
template <class C, class V>
struct MemberTraits<V C::*> {
  using Record = C;
  using Value = V;
};

// The field for data member `M`: required unless its type is optional.
template <auto M>
constexpr FieldSpec<typename MemberTraits<decltype(M)>::Record> field(std::string_view name) {
  using Traits = MemberTraits<decltype(M)>;
  using R = typename Traits::Record;
  using V = typename Traits::Value;
  return {name, !kIsOptional<V>, [](R& out, const Node& value, const ReadContext& ctx) -> Status {
            auto v = ValueReader<V>::read(value, ctx);
            if (!v) return v.error();
            out.*M = std::move(*v);
            return {};
          }};
}

template <class R, std::size_t N>
struct RecordSpec {
  std::string_view expectation;        // "struct FileOperation"
  std::string_view array_expectation;  // "struct FileOperation with 6 elements"
  std::array<FieldSpec<R>, N> fields;
};

namespace detail {
Error duplicate_field(std::string_view name, const Member& m, const ReadContext& ctx);
Error missing_field(std::string_view name, const Node& object, const ReadContext& ctx);
Error too_short(const Node& array, std::string_view expectation, const ReadContext& ctx);
Error too_long(const Node& array, std::size_t fields, const ReadContext& ctx);
}  // namespace detail

template <class R, std::size_t N>
Result<R> read_object_form(const Node& v, const RecordSpec<R, N>& spec, const ReadContext& ctx) {
  R out{};
  std::array<bool, N> seen{};
  for (const Member& m : v.members()) {
    std::size_t i = 0;
    while (i < N && spec.fields[i].name != m.key) ++i;
    if (i == N) continue;  // not a field: skipped whatever it holds
    if (seen[i]) return detail::duplicate_field(m.key, m, ctx);
    seen[i] = true;
    if (Status s = spec.fields[i].read(out, m.value, ctx); !s) return s.error();
  }
  for (std::size_t i = 0; i < N; ++i) {
    if (!seen[i] && spec.fields[i].required) {
      return detail::missing_field(spec.fields[i].name, v, ctx);
    }
  }
  return out;
}

template <class R, std::size_t N>
Result<R> read_array_form(const Node& v, const RecordSpec<R, N>& spec, const ReadContext& ctx) {
  R out{};
  const auto& items = v.items();
  for (std::size_t i = 0; i < N; ++i) {
    if (i >= items.size()) return detail::too_short(v, spec.array_expectation, ctx);
    if (Status s = spec.fields[i].read(out, items[i], ctx); !s) return s.error();
  }
  if (items.size() > N) return detail::too_long(v, N, ctx);
  return out;
}

// A record in object or array form; anything else is the wrong type.
template <class R, std::size_t N>
Result<R> read_record(const Node& v, const RecordSpec<R, N>& spec, const ReadContext& ctx) {
  if (v.kind() == Kind::kObject) return read_object_form(v, spec, ctx);
  if (v.kind() == Kind::kArray) return read_array_form(v, spec, ctx);
  return invalid_type(v, spec.expectation, ctx);
}

// Parses `text` whole and reads it with `read`, every error carrying its position.
template <class T, class F>
Result<T> read_text(std::string_view text, F read) {
  auto tree = parse(text);
  if (!tree) return tree.error();
  return read(*tree, ReadContext(Source::kText));
}

}  // namespace quelvora::json
