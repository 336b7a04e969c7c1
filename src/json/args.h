// Reads one IPC argument by key from a call's parsed argument object. Failures carry the
// framework's text: "invalid args `{key}` for command `{command}`: {reason}".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "json/node.h"
#include "json/value_reader.h"

namespace quelvora::json {

Error invalid_args(std::string_view key, std::string_view command, std::string_view reason);

// The value under `key` (the last one when the key repeats), or nullptr when absent or when
// `args` is not an object.
const Node* find_arg(const Node& args, std::string_view key);

Result<std::string> arg_text(const Node& args, std::string_view key, std::string_view command);
Result<std::int64_t> arg_i64(const Node& args, std::string_view key, std::string_view command);
Result<bool> arg_bool(const Node& args, std::string_view key, std::string_view command);
// Absent and null both give none.
Result<std::optional<std::string>> arg_optional_text(const Node& args, std::string_view key,
                                                     std::string_view command);
Result<std::optional<bool>> arg_optional_bool(const Node& args, std::string_view key,
                                              std::string_view command);

// A record argument read by `reader` (a record reader over a parsed value, such as
// read_file_operation_json).
template <class T>
Result<T> arg_record(const Node& args, std::string_view key, std::string_view command,
                     Result<T> (*reader)(const Node&)) {
  const Node* v = find_arg(args, key);
  if (v == nullptr) {
    return invalid_args(
        key, command,
        "command " + std::string(command) + " missing required key " + std::string(key));
  }
  auto r = reader(*v);
  if (!r) return invalid_args(key, command, r.error().message);
  return r;
}

// Absent and null both give none; any other value goes to `reader`.
template <class T>
Result<std::optional<T>> arg_optional_record(const Node& args, std::string_view key,
                                             std::string_view command,
                                             Result<T> (*reader)(const Node&)) {
  const Node* v = find_arg(args, key);
  if (v == nullptr || v->is_null()) return std::optional<T>();
  auto r = reader(*v);
  if (!r) return invalid_args(key, command, r.error().message);
  return std::optional<T>(std::move(*r));
}

}  // namespace quelvora::json
