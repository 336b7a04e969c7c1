/*
 * Reads single arguments out of a parsed argument object and gives each failure a text naming the
 * key and the command. The arg_ functions choose a type and one of two templates: `required` fails
 * on an absent key, `optional` gives none. Both look the key up with find_arg and leave the
 * conversion to ValueReader.
 */
#include "json/args.h"

namespace quelvora::json {
namespace {

const ReadContext kArgs(Source::kValue);

template <class T>
Result<T> required(const Node& args, std::string_view key, std::string_view command) {
  const Node* v = find_arg(args, key);
  // Only an absent key is missing; a null is a value and goes to ValueReader.
  if (v == nullptr) {
    return invalid_args(
        key, command,
        "command " + std::string(command) + " missing required key " + std::string(key));
  }
  auto r = ValueReader<T>::read(*v, kArgs);
  if (!r) return invalid_args(key, command, r.error().message);
  return r;
}

template <class T>
Result<std::optional<T>> optional(const Node& args, std::string_view key,
                                  std::string_view command) {
  const Node* v = find_arg(args, key);
  // Settles the absent key only; a null is left to the reader of std::optional<T>.
  if (v == nullptr) return std::optional<T>();
  auto r = ValueReader<std::optional<T>>::read(*v, kArgs);
  if (!r) return invalid_args(key, command, r.error().message);
  return r;
}

}  // namespace

// For key `id`, command `open` and reason `bad` the text is "invalid args `id` for command `open`:
// bad".
Error invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  return make_error("invalid args `" + std::string(key) + "` for command `" + std::string(command) +
                    "`: " + std::string(reason));
}

const Node* find_arg(const Node& args, std::string_view key) {
  // With a non-object, a required argument is therefore reported as missing and an optional one
  // reads as none.
  if (args.kind() != Kind::kObject) return nullptr;
  return args.find(key);
}

Result<std::string> arg_text(const Node& args, std::string_view key, std::string_view command) {
  return required<std::string>(args, key, command);
}

Result<std::int64_t> arg_i64(const Node& args, std::string_view key, std::string_view command) {
  return required<std::int64_t>(args, key, command);
}

Result<bool> arg_bool(const Node& args, std::string_view key, std::string_view command) {
  return required<bool>(args, key, command);
}

Result<std::optional<std::string>> arg_optional_text(const Node& args, std::string_view key,
                                                     std::string_view command) {
  return optional<std::string>(args, key, command);
}

Result<std::optional<bool>> arg_optional_bool(const Node& args, std::string_view key,
                                              std::string_view command) {
  return optional<bool>(args, key, command);
}

}  // namespace quelvora::json
