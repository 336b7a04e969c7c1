// Strict JSON reading into an ordered tree that keeps every member (duplicates included), each
// number's class and lexeme, and where each value sits in the text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace quelvora::json {

// Arrays and objects nested this deep (or deeper) are refused.
inline constexpr std::size_t kMaxDepth = 128;

struct Position {
  std::size_t line = 1;    // 1-based
  std::size_t column = 0;  // 1-based byte column; 0 before the first byte of a line
};

enum class Kind : std::uint8_t {
  kNull,
  kBool,
  kInt,    // a negative integer that fits int64
  kUint,   // a non-negative integer that fits uint64
  kFloat,  // a fraction or an exponent, minus zero, or an integer beyond 64 bits
  kString,
  kArray,
  kObject,
};

struct Member;

class Node {
 public:
  Node() = default;

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::kNull; }
  bool is_number() const {
    return kind_ == Kind::kInt || kind_ == Kind::kUint || kind_ == Kind::kFloat;
  }

  bool as_bool() const { return bool_; }
  std::int64_t as_int() const { return int_; }     // kInt
  std::uint64_t as_uint() const { return uint_; }  // kUint
  double as_double() const;                        // any number kind
  // The decoded text of a string, or the lexeme of a number as written.
  const std::string& text() const { return text_; }
  const std::vector<Node>& items() const { return items_; }
  const std::vector<Member>& members() const { return members_; }

  // The value of the last member named `key` (a parsed map keeps the last), or nullptr.
  const Node* find(std::string_view key) const;

  // Where the value starts and where reading stood just after it.
  Position begin() const { return begin_; }
  Position end() const { return end_; }

  static Node make_null();
  static Node make_bool(bool v);
  static Node make_int(std::int64_t v);
  static Node make_uint(std::uint64_t v);
  static Node make_float(double v);
  static Node make_string(std::string v);
  static Node make_array(std::vector<Node> items);
  static Node make_object(std::vector<Member> members);

 private:
  friend class TreeBuilder;

  Kind kind_ = Kind::kNull;
  bool bool_ = false;
  std::int64_t int_ = 0;
  std::uint64_t uint_ = 0;
  double double_ = 0.0;
  std::string text_;
  std::vector<Node> items_;
  std::vector<Member> members_;
  Position begin_;
  Position end_;
};

struct Member {
  std::string key;
  Position key_end;
  Node value;
};

// " at line {} column {}", the suffix of every error met while reading text.
std::string position_suffix(Position at);

// Parses a whole text: one RFC 8259 value with only space, tab, line feed or carriage return
// around it. A leading byte-order mark, invalid UTF-8 in strings and nesting of kMaxDepth levels
// are refused. Errors end with " at line {} column {}". Never throws.
Result<Node> parse(std::string_view text);

}  // namespace quelvora::json
