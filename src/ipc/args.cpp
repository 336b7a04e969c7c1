/*
 * Turns the JSON arguments text of a command into a map from key to std::any, driven by the
 * command's table of specs. read_args parses the text once, read_one converts each declared value
 * by its type, and the ArgValues accessors cast it back out. The type stored here and the type an
 * accessor asks for must match exactly, because std::any_cast does no conversion.
 */
#include "ipc/args.h"

#include <stdexcept>

#include "json/args.h"
#include "json/value_reader.h"

namespace quelvora::ipc {

namespace {

template <class T>
Result<std::any> wrap(Result<T> r) {
  if (!r) return r.error();
  return std::any(std::move(*r));
}

// Absent optionals are stored as an empty std::any.
template <class T>
Result<std::any> wrap_optional(Result<std::optional<T>> r) {
  if (!r) return r.error();
  std::optional<T>& value = *r;
  if (!value) return std::any();
  // Stores the bare T, not an optional of it, because optional_record casts to `const T&` after
  // testing has_value.
  return std::any(std::move(*value));
}

Result<std::any> read_one(const json::Node& args, const ArgSpec& spec, std::string_view command) {
  switch (spec.type) {
    case ArgType::kText:
      return wrap(json::arg_text(args, spec.key, command));
    case ArgType::kPath: {
      // A failed read skips this test and reaches the wrap below, which passes its error on.
      auto path = json::arg_text(args, spec.key, command);
      // The C library would end the path at the NUL and act on another file.
      if (path && path->find('\0') != std::string::npos) {
        return json::invalid_args(spec.key, command, "a path must not contain a NUL character");
      }
      return wrap(std::move(path));
    }
    case ArgType::kInteger:
      return wrap(json::arg_i64(args, spec.key, command));
    case ArgType::kBoolean:
      return wrap(json::arg_bool(args, spec.key, command));
    case ArgType::kOptionalText:
      return wrap_optional(json::arg_optional_text(args, spec.key, command));
    case ArgType::kOptionalBoolean:
      return wrap_optional(json::arg_optional_bool(args, spec.key, command));
    case ArgType::kRecord:
    case ArgType::kOptionalRecord:
      break;
  }
  const json::Node* v = json::find_arg(args, spec.key);
  // Null counts as absent only for an optional record; for a required one it goes to the reader
  // like any other value.
  if (v == nullptr || (spec.type == ArgType::kOptionalRecord && v->is_null())) {
    if (spec.type == ArgType::kOptionalRecord) return std::any();
    return json::invalid_args(
        spec.key, command, "command " + std::string(command) + " missing required key " + spec.key);
  }
  // The reader already returns a std::any, so no wrap is needed. A record spec must have one set:
  // calling an empty std::function throws.
  auto r = spec.reader(*v);
  if (!r) return json::invalid_args(spec.key, command, r.error().message);
  return r;
}

}  // namespace

Result<ArgValues> read_args(std::string_view command, const std::vector<ArgSpec>& specs,
                            std::string_view args_json) {
  ArgValues out;
  if (specs.empty()) return out;
  // Empty text reads as an object without keys, so optional arguments come out absent and a
  // required one is reported missing.
  auto parsed = json::parse(args_json.empty() ? std::string_view("{}") : args_json);
  // A fault in the whole text belongs to no key, so the first spec's key is named; the return
  // above guarantees there is one.
  if (!parsed) return json::invalid_args(specs[0].key, command, parsed.error().message);
  if (parsed->kind() != json::Kind::kObject) {
    return json::invalid_args(specs[0].key, command,
                              "invalid type: " + json::describe(*parsed) + ", expected a map");
  }
  for (const auto& spec : specs) {
    // Only request text can name a key twice; which value was meant is unknown, so neither is.
    std::size_t seen = 0;
    // Each match adds one: {"a":1,"a":2} gives 2 for a declared `a` and is refused, while a
    // repeated undeclared key is not counted.
    for (const auto& m : parsed->members()) seen += m.key == spec.key;
    if (seen > 1) {
      return json::invalid_args(spec.key, command, "duplicate field `" + spec.key + "`");
    }
    auto value = read_one(*parsed, spec, command);
    if (!value) return value.error();
    out.values_.emplace(spec.key, std::move(*value));
  }
  return out;
}

const std::any& ArgValues::find(std::string_view key) const {
  auto it = values_.find(key);
  if (it == values_.end()) {
    throw std::logic_error("argument `" + std::string(key) + "` is not declared");
  }
  return it->second;
}

const std::string& ArgValues::text(std::string_view key) const {
  // The reference points into the map, so it must not outlive this ArgValues.
  return std::any_cast<const std::string&>(find(key));
}
int64_t ArgValues::integer(std::string_view key) const { return std::any_cast<int64_t>(find(key)); }
bool ArgValues::boolean(std::string_view key) const { return std::any_cast<bool>(find(key)); }
std::optional<std::string> ArgValues::optional_text(std::string_view key) const {
  // Also works on a required text, since both kinds are stored as a plain string.
  return optional_record<std::string>(key);
}
std::optional<bool> ArgValues::optional_boolean(std::string_view key) const {
  return optional_record<bool>(key);
}

}  // namespace quelvora::ipc
