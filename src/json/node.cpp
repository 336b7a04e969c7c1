#include "json/node.h"

#include <iterator>
#include <new>
#include <nlohmann/json.hpp>
#include <optional>

namespace quelvora::json {

double Node::as_double() const {
  switch (kind_) {
    case Kind::kInt:
      return static_cast<double>(int_);
    case Kind::kUint:
      return static_cast<double>(uint_);
    default:
      return double_;
  }
}

const Node* Node::find(std::string_view key) const {
  for (auto it = members_.rbegin(); it != members_.rend(); ++it) {
    if (it->key == key) return &it->value;
  }
  return nullptr;
}

Node Node::make_null() { return Node(); }

Node Node::make_bool(bool v) {
  Node n;
  n.kind_ = Kind::kBool;
  n.bool_ = v;
  return n;
}

Node Node::make_int(std::int64_t v) {
  if (v >= 0) return make_uint(static_cast<std::uint64_t>(v));
  Node n;
  n.kind_ = Kind::kInt;
  n.int_ = v;
  n.text_ = std::to_string(v);
  return n;
}

Node Node::make_uint(std::uint64_t v) {
  Node n;
  n.kind_ = Kind::kUint;
  n.uint_ = v;
  n.text_ = std::to_string(v);
  return n;
}

Node Node::make_float(double v) {
  Node n;
  n.kind_ = Kind::kFloat;
  n.double_ = v;
  return n;
}

Node Node::make_string(std::string v) {
  Node n;
  n.kind_ = Kind::kString;
  n.text_ = std::move(v);
  return n;
}

Node Node::make_array(std::vector<Node> items) {
  Node n;
  n.kind_ = Kind::kArray;
  n.items_ = std::move(items);
  return n;
}

Node Node::make_object(std::vector<Member> members) {
  Node n;
  n.kind_ = Kind::kObject;
  n.members_ = std::move(members);
  return n;
}

namespace {

// Byte offsets to line and column. Queries come in increasing order, so one forward scan serves.
class LineMap {
 public:
  explicit LineMap(std::string_view text) : text_(text) {}

  // The position after the first `consumed` bytes.
  Position after(std::size_t consumed) {
    if (consumed > text_.size()) consumed = text_.size();
    if (consumed < scanned_) rescan();
    for (; scanned_ < consumed; ++scanned_) {
      if (text_[scanned_] == '\n') {
        ++line_;
        line_start_ = scanned_ + 1;
      }
    }
    return Position{line_, consumed - line_start_};
  }

 private:
  void rescan() { scanned_ = 0, line_ = 1, line_start_ = 0; }

  std::string_view text_;
  std::size_t scanned_ = 0;
  std::size_t line_ = 1;
  std::size_t line_start_ = 0;
};

// Hands bytes to the library's lexer one at a time and tells us how many it has taken, which
// is the only way a SAX handler learns where in the text it is.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator(const char* p, const char* base, std::size_t* consumed)
      : p_(p), base_(base), consumed_(consumed) {}

  reference operator*() const { return *p_; }
  CountingIterator& operator++() {
    ++p_;
    *consumed_ = static_cast<std::size_t>(p_ - base_);
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator old = *this;
    ++*this;
    return old;
  }
  bool operator==(const CountingIterator& o) const { return p_ == o.p_; }
  bool operator!=(const CountingIterator& o) const { return p_ != o.p_; }

 private:
  const char* p_;
  const char* base_;
  std::size_t* consumed_;
};

bool is_number_byte(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

bool is_separator_byte(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',' || c == ':';
}

std::string library_message(const std::exception& ex) {
  std::string_view msg = ex.what();
  if (msg.rfind("[json.exception.", 0) == 0) {
    const auto close = msg.find("] ");
    if (close != std::string_view::npos) msg.remove_prefix(close + 2);
  }
  if (msg.rfind("parse error", 0) == 0) {
    const auto colon = msg.find(": ");
    if (colon != std::string_view::npos) msg.remove_prefix(colon + 2);
  }
  return std::string(msg);
}

}  // namespace

std::string position_suffix(Position at) {
  return " at line " + std::to_string(at.line) + " column " + std::to_string(at.column);
}

// Builds the tree from SAX events. The library's parser is iterative, and so is this builder,
// so no input can drive either into deep recursion; the depth limit bounds the tree itself.
class TreeBuilder : public nlohmann::json_sax<nlohmann::json> {
 public:
  TreeBuilder(std::string_view text, const std::size_t* consumed)
      : text_(text), consumed_(consumed), lines_(text) {}

  bool null() override { return scalar(Node::make_null(), *consumed_); }
  bool boolean(bool v) override { return scalar(Node::make_bool(v), *consumed_); }
  bool number_integer(number_integer_t v) override { return number(Node::make_int(v)); }
  bool number_unsigned(number_unsigned_t v) override { return number(Node::make_uint(v)); }
  bool number_float(number_float_t v, const string_t&) override {
    return number(Node::make_float(v));
  }
  bool string(string_t& v) override { return scalar(Node::make_string(std::move(v)), *consumed_); }
  bool binary(binary_t&) override { return fail("unexpected binary value", *consumed_); }

  bool start_object(std::size_t) override { return open(Kind::kObject); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Kind::kArray); }
  bool end_array() override { return close(); }

  bool key(string_t& k) override {
    pending_key_ = std::move(k);
    last_end_ = *consumed_;
    pending_key_end_ = lines_.after(last_end_);
    return true;
  }

  // `position` counts what the lexer took, less a byte it read ahead and put back.
  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception& ex) override {
    if (!error_) error_ = make_error(library_message(ex) + position_suffix(lines_.after(position)));
    return false;
  }

  Result<Node> finish(bool ok) {
    if (error_) return *error_;
    if (!ok || !done_)
      return make_error("unexpected end of input" + position_suffix(lines_.after(*consumed_)));
    return std::move(root_);
  }

 private:
  std::size_t value_start() const {
    std::size_t i = last_end_;
    while (i < text_.size() && is_separator_byte(text_[i])) ++i;
    return i;
  }

  // The lexer has read one byte past a number, so its extent comes from the text itself.
  bool number(Node n) {
    const std::size_t start = value_start();
    std::size_t end = start;
    while (end < text_.size() && is_number_byte(text_[end])) ++end;
    n.text_.assign(text_.substr(start, end - start));
    // Minus zero is no integer: keep it as the float it denotes.
    if (n.kind_ == Kind::kUint && n.uint_ == 0 && !n.text_.empty() && n.text_[0] == '-') {
      std::string lexeme = std::move(n.text_);
      n = Node::make_float(-0.0);
      n.text_ = std::move(lexeme);
    }
    return scalar(std::move(n), end);
  }

  bool scalar(Node n, std::size_t end) {
    n.begin_ = lines_.after(value_start() + 1);
    n.end_ = lines_.after(end);
    last_end_ = end;
    return attach(std::move(n)) != nullptr;
  }

  bool open(Kind kind) {
    if (stack_.size() + 1 >= kMaxDepth) return fail("recursion limit exceeded", *consumed_);
    Node n;
    n.kind_ = kind;
    n.begin_ = lines_.after(*consumed_);
    last_end_ = *consumed_;
    Node* placed = attach(std::move(n));
    if (placed == nullptr) return false;
    stack_.push_back(placed);
    return true;
  }

  bool close() {
    last_end_ = *consumed_;
    stack_.back()->end_ = lines_.after(last_end_);
    stack_.pop_back();
    if (stack_.empty()) done_ = true;
    return true;
  }

  // Children are only ever added to the innermost open container, so the pointers on the stack
  // (each the last element of its parent) stay valid while that container grows.
  Node* attach(Node n) {
    if (stack_.empty()) {
      root_ = std::move(n);
      if (root_.kind_ != Kind::kArray && root_.kind_ != Kind::kObject) done_ = true;
      return &root_;
    }
    Node* parent = stack_.back();
    if (parent->kind_ == Kind::kArray) {
      parent->items_.push_back(std::move(n));
      return &parent->items_.back();
    }
    parent->members_.push_back(Member{std::move(pending_key_), pending_key_end_, std::move(n)});
    pending_key_.clear();
    return &parent->members_.back().value;
  }

  bool fail(std::string msg, std::size_t at) {
    if (!error_) error_ = make_error(std::move(msg) + position_suffix(lines_.after(at)));
    return false;
  }

  std::string_view text_;
  const std::size_t* consumed_;
  LineMap lines_;
  Node root_;
  std::vector<Node*> stack_;
  std::string pending_key_;
  Position pending_key_end_;
  std::size_t last_end_ = 0;
  bool done_ = false;
  std::optional<Error> error_;
};

Result<Node> parse(std::string_view text) {
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") {
    return make_error("unexpected byte order mark at line 1 column 1");
  }
  // The library's lexer takes a NUL byte for the end of input; it is never valid JSON.
  if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
    LineMap lines(text);
    return make_error("unexpected NUL byte" + position_suffix(lines.after(nul + 1)));
  }
  std::size_t consumed = 0;
  try {
    TreeBuilder builder(text, &consumed);
    const char* base = text.data();
    const bool ok =
        nlohmann::json::sax_parse(CountingIterator(base, base, &consumed),
                                  CountingIterator(base + text.size(), base, &consumed), &builder);
    return builder.finish(ok);
  } catch (const std::bad_alloc&) {
    return make_error("out of memory while reading JSON");
  } catch (const std::exception& ex) {
    return make_error(library_message(ex));
  }
}

}  // namespace quelvora::json
