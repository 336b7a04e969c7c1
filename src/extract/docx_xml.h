// The paragraph text of word/document.xml, read as the part is decompressed. Memory stays bounded
// whatever the part holds (tiny elements by the million, a huge text, deep nesting): the text is
// counted whole but kept only as far as any caller reads it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quelvora::extract {

// What of the paragraph text is kept; more than the 8,000 characters any caller reads of it.
inline constexpr std::size_t kKeptDocxTextBytes = 64u << 10;

struct DocxBodyText {
  std::string text_start;      // the text's first bytes (at least kKeptDocxTextBytes when longer)
  std::size_t text_bytes = 0;  // the whole text's length
  std::size_t paragraphs = 0;
};

// Well-formedness is judged, and the text made, as a DOM reader that keeps whitespace-only text,
// decodes the five predefined entities and character references, turns "\r\n" and "\r" into
// "\n" and expands no other entity would: each top-level w:p of the first w:body of a w:document
// root counts as a paragraph and gives the text of the w:t of its w:r children, each followed by
// " ", then "\n"; elements are matched by namespace URI. Invalid UTF-8 in the text becomes U+FFFD.
// Limits a DOM reader does not have: 1 MiB for one tag and 100,000 levels of nesting. A part in
// UTF-16, UTF-32 or Latin-1 is read whole (up to 4 MiB) by the DOM reader itself.
class DocxBodyReader {
 public:
  DocxBodyReader();
  ~DocxBodyReader();
  DocxBodyReader(const DocxBodyReader&) = delete;
  DocxBodyReader& operator=(const DocxBodyReader&) = delete;

  // False once the part is found malformed; message() says why.
  bool feed(std::string_view bytes);
  // After the last bytes; false when the part is malformed or incomplete.
  bool finish();
  const std::string& message() const { return message_; }
  DocxBodyText take_result();

  struct Frame;
  struct Binding;

 private:
  enum class Mode { kUndecided, kStream, kWhole };
  enum class State { kContent, kComment, kPi, kCData, kDoctype };
  enum class Step { kDone, kMore, kFailed };

  void decide_mode(bool at_end);
  void cut_at_nul(std::size_t from);
  Step failed(int status);
  Step need_more(bool at_end, int status);
  bool run(bool at_end);
  Step markup(bool at_end);
  Step start_tag(bool at_end);
  Step end_tag(bool at_end);
  Step text(bool at_end);
  Step skip_to(std::string_view end, bool at_end);
  Step cdata(bool at_end);
  Step doctype(bool at_end);
  Step need_doctype(std::size_t at, bool at_end);
  bool fail(int status);
  void open_element(std::uint64_t hash, std::size_t name_size, std::string_view name);
  void close_element();
  bool is_word(std::string_view name, std::string_view local) const;
  void emit(std::string_view bytes);
  void emit_pending();
  void keep(const std::string& valid);
  bool whole_document();

  Mode mode_ = Mode::kUndecided;
  State state_ = State::kContent;
  std::string buf_;  // bytes not yet read, from pos_
  std::size_t pos_ = 0;
  bool ended_ = false;  // a NUL byte: nothing after it is part of the document
  bool root_seen_ = false;
  bool body_seen_ = false;
  bool node_cut_ = false;  // a character reference to NUL ended this text node's value
  enum class DoctypePart { kGroup, kQuoted, kPi, kComment, kIgnore };
  DoctypePart doctype_part_ = DoctypePart::kGroup;
  std::size_t doctype_depth_ = 0;
  std::size_t doctype_ignore_depth_ = 0;
  char doctype_quote_ = 0;
  bool kept_all_ = false;  // text_start was cut: nothing more goes in
  std::vector<Frame> frames_;
  std::vector<Binding> bindings_;
  std::string raw_;  // text made but not yet made valid UTF-8
  DocxBodyText out_;
  std::string message_;
};

}  // namespace quelvora::extract
