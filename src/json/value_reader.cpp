/*
 * Turns parsed nodes into plain C++ values and words the errors for nodes that do not fit. Each
 * reader checks the node's kind before its range, so a wrong kind and an unfit number get
 * different messages. Both kinds of message name the found value through describe and pass through
 * the ReadContext, which decides whether a position is added. The helpers in detail word the
 * faults that the record templates in the header find in an object or array as a whole.
 */
#include "json/value_reader.h"

#include <limits>

#include "json/writer.h"

namespace quelvora::json {
namespace {

constexpr std::uint64_t kMaxI64 =
    static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

Error invalid_value(const Node& found, std::string_view expected, const ReadContext& ctx) {
  return ctx.error("invalid value: " + describe(found) + ", expected " + std::string(expected),
                   found.end());
}

}  // namespace

// For Source::kValue the position is dropped, so callers can pass one without checking the source
// first.
Error ReadContext::error(std::string message, Position at) const {
  if (source_ == Source::kText) message += position_suffix(at);
  return make_error(std::move(message));
}

std::string describe(const Node& v) {
  switch (v.kind()) {
    case Kind::kNull:
      return "null";
    case Kind::kBool:
      return v.as_bool() ? "boolean `true`" : "boolean `false`";
    case Kind::kInt:
      return "integer `" + std::to_string(v.as_int()) + "`";
    case Kind::kUint:
      return "integer `" + std::to_string(v.as_uint()) + "`";
    case Kind::kFloat:
      return "floating point `" + format_double(v.as_double()) + "`";
    case Kind::kString: {
      std::string out = "string ";
      append_string(out, v.text());
      return out;
    }
    case Kind::kArray:
      return "sequence";
    case Kind::kObject:
      return "map";
  }
  return "value";
}

Error invalid_type(const Node& found, std::string_view expected, const ReadContext& ctx) {
  return ctx.error("invalid type: " + describe(found) + ", expected " + std::string(expected),
                   found.end());
}

Result<std::string> read_string(const Node& v, const ReadContext& ctx) {
  if (v.kind() != Kind::kString) return invalid_type(v, "a string", ctx);
  return v.text();
}

// Node::make_int turns non-negative numbers into kUint, so both integer kinds must be accepted: -5
// arrives as kInt, 5 as kUint. 9223372036854775808 is one past the limit and gives an invalid
// value, while 1.0 is a kFloat and gives an invalid type.
Result<std::int64_t> read_json_i64(const Node& v, const ReadContext& ctx) {
  if (v.kind() == Kind::kInt) return v.as_int();
  if (v.kind() == Kind::kUint) {
    if (v.as_uint() > kMaxI64) return invalid_value(v, "i64", ctx);
    return static_cast<std::int64_t>(v.as_uint());
  }
  return invalid_type(v, "i64", ctx);
}

Result<double> read_json_f64(const Node& v, const ReadContext& ctx) {
  if (!v.is_number()) return invalid_type(v, "f64", ctx);
  // Integers beyond 2^53 may round here: 9007199254740993 becomes 9007199254740992.
  return v.as_double();
}

Result<bool> read_bool(const Node& v, const ReadContext& ctx) {
  if (v.kind() != Kind::kBool) return invalid_type(v, "a boolean", ctx);
  return v.as_bool();
}

Result<std::uint32_t> read_json_u32(const Node& v, const ReadContext& ctx) {
  if (v.kind() == Kind::kUint) {
    if (v.as_uint() > std::numeric_limits<std::uint32_t>::max())
      return invalid_value(v, "u32", ctx);
    return static_cast<std::uint32_t>(v.as_uint());
  }
  // A negative integer has the right type but lies out of range, so -1 is an invalid value and 1.5
  // an invalid type.
  if (v.kind() == Kind::kInt) return invalid_value(v, "u32", ctx);
  return invalid_type(v, "u32", ctx);
}

Result<std::uint64_t> read_json_u64(const Node& v, const ReadContext& ctx) {
  if (v.kind() == Kind::kUint) return v.as_uint();
  if (v.kind() == Kind::kInt) return invalid_value(v, "u64", ctx);
  return invalid_type(v, "u64", ctx);
}

namespace detail {

// Found before the repeated member's value is read, hence the position just after its key.
Error duplicate_field(std::string_view name, const Member& m, const ReadContext& ctx) {
  return ctx.error("duplicate field `" + std::string(name) + "`", m.key_end);
}

Error missing_field(std::string_view name, const Node& object, const ReadContext& ctx) {
  return ctx.error("missing field `" + std::string(name) + "`", object.end());
}

Error too_short(const Node& array, std::string_view expectation, const ReadContext& ctx) {
  return ctx.error("invalid length " + std::to_string(array.items().size()) + ", expected " +
                       std::string(expectation),
                   array.end());
}

// Requires more than `fields` elements, since the first extra one is indexed. With two fields, the
// text [1,2,3] is refused at column 6, where the 3 stands.
Error too_long(const Node& array, std::size_t fields, const ReadContext& ctx) {
  if (ctx.source() == Source::kText) {
    return ctx.error("trailing characters", array.items()[fields].begin());
  }
  return make_error("invalid length " + std::to_string(array.items().size()) +
                    ", expected fewer elements in array");
}

}  // namespace detail
}  // namespace quelvora::json
