// Reading the arguments of one IPC command: each key of the command's table is looked up in the
// arguments object, in table order, and converted to its type. A missing key or a value of the
// wrong type is answered with the framework's text "invalid args `{key}` for command `{name}`: {}".
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "json/node.h"

namespace quelvora::ipc {

enum class ArgType {
  kText,             // a JSON string
  kPath,             // a JSON string without a NUL character, read with ArgValues::text
  kInteger,          // a JSON integer that fits int64
  kBoolean,          // true or false
  kOptionalText,     // a string, null or no key
  kOptionalBoolean,  // a boolean, null or no key
  kRecord,           // a record, read by the spec's reader
  kOptionalRecord,   // a record, null or no key
};

struct ArgSpec {
  std::string key;
  ArgType type;
  // For records: the record reader over a parsed value, its result held in a std::any.
  std::function<Result<std::any>(const json::Node&)> reader;
};

// A record argument read by `reader` (such as read_file_operation_json).
template <class T>
ArgSpec record_arg(std::string key, Result<T> (*reader)(const json::Node&), bool optional = false) {
  auto wrap = [reader](const json::Node& v) -> Result<std::any> {
    auto r = reader(v);
    if (!r) return r.error();
    return std::any(std::move(*r));
  };
  return ArgSpec{std::move(key), optional ? ArgType::kOptionalRecord : ArgType::kRecord, wrap};
}

// The converted arguments of one request. Reading a key that the command's table does not
// declare, or with another type, is a programming slip and throws std::logic_error (the command
// layer's catch-all turns it into an error answer).
class ArgValues {
 public:
  const std::string& text(std::string_view key) const;
  int64_t integer(std::string_view key) const;
  bool boolean(std::string_view key) const;
  std::optional<std::string> optional_text(std::string_view key) const;
  std::optional<bool> optional_boolean(std::string_view key) const;
  template <class T>
  const T& record(std::string_view key) const {
    return std::any_cast<const T&>(find(key));
  }
  // Absent optional records give none.
  template <class T>
  std::optional<T> optional_record(std::string_view key) const {
    const std::any& v = find(key);
    if (!v.has_value()) return std::nullopt;
    return std::any_cast<const T&>(v);
  }

 private:
  friend Result<ArgValues> read_args(std::string_view, const std::vector<ArgSpec>&,
                                     std::string_view);
  const std::any& find(std::string_view key) const;

  std::map<std::string, std::any, std::less<>> values_;
};

// Reads `specs` in order from the compact JSON text `args_json` for command `command`; the first
// failing key ends the reading with its error text. Extra keys are ignored; a command without
// arguments never looks at the text.
Result<ArgValues> read_args(std::string_view command, const std::vector<ArgSpec>& specs,
                            std::string_view args_json);

}  // namespace quelvora::ipc
