/*
 * Turns WordprocessingML that arrives in pieces into plain text, with a space after each text
 * element and a newline after each paragraph. feed gathers bytes until decide_mode picks streaming
 * or, for some encodings, a whole parse by pugixml in finish. When streaming, run hands buf_ to
 * the scanner for the current state; a scanner moves pos_ only past what it has settled and
 * returns kMore for the rest, so a token may be split between feeds. Tags push and pop frames_,
 * whose roles decide which text reaches emit. Text passes through raw_ into out_, which
 * take_result gives away after finish.
 */
#include "extract/docx_xml.h"

#include <algorithm>
#include <pugixml.hpp>
#include <unordered_map>

#include "extract/docx_chars.h"
#include "text/unicode.h"

namespace quelvora::extract {
namespace {

// An element's place on the path document, body, p, r, t. Each role after kRoot needs a parent
// with the one before it, so everything below a kOther element is kOther too.
enum class Role : std::uint8_t { kOther, kRoot, kBody, kParagraph, kRun, kText };

constexpr std::size_t kMaxTagBytes = 1u << 20;
constexpr std::size_t kMaxDepth = 100000;
// No role lies deeper than this, so start_tag records no namespace declarations below the fifth
// level.
constexpr std::size_t kRoleDepth = 5;  // document, body, p, r, t
constexpr std::size_t kMaxWholeBytes = 4u << 20;
// emit converts once twice this much has gathered, which spares a conversion for each small
// fragment.
constexpr std::size_t kConvertEvery = 64u << 10;

using namespace docx_chars;

// Results are only compared with each other: an end tag is checked against its open element
// without the name being stored.
std::uint64_t name_hash(std::string_view name) {
  std::uint64_t h = 1469598103934665603ull;
  for (char c : name) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  return h;
}

std::string status_text(pugi::xml_parse_status status) {
  pugi::xml_parse_result r;
  r.status = status;
  return r.description();
}

// The DOM reader's own road, for parts not in UTF-8.
bool is_word_node(const pugi::xml_node& node, std::string_view local) {
  if (node.type() != pugi::node_element) return false;
  const std::string_view name = node.name();
  const std::size_t colon = name.find(':');
  const std::string_view prefix = colon == std::string_view::npos ? "" : name.substr(0, colon);
  if (name.substr(colon == std::string_view::npos ? 0 : colon + 1) != local) return false;
  const std::string attr = prefix.empty() ? "xmlns" : "xmlns:" + std::string(prefix);
  // The nearest element that declares the prefix decides, whatever its URI, so an inner
  // declaration hides an outer one. For "w:p" the attribute looked for is "xmlns:w".
  for (pugi::xml_node n = node; n; n = n.parent()) {
    if (pugi::xml_attribute a = n.attribute(attr.c_str())) return is_word_uri(a.value());
  }
  return false;
}

}  // namespace

// One open element. Hash and length stand for its name, so a frame has the same size however long
// the name is.
struct DocxBodyReader::Frame {
  std::uint64_t hash = 0;
  std::size_t name_size = 0;
  Role role = Role::kOther;
};

// The namespace prefixes one element of the first levels declares: the first declaration of each.
struct DocxBodyReader::Binding {
  // The declaring element's level, 1 for the root; close_element drops the binding when that level
  // closes.
  std::size_t depth = 0;
  // Maps a prefix, "" for the default namespace, to whether its URI is WordprocessingML. False
  // entries are needed too: they hide a true one from an outer element.
  std::unordered_map<std::string, bool> word;
};

DocxBodyReader::DocxBodyReader() = default;
DocxBodyReader::~DocxBodyReader() = default;

bool DocxBodyReader::fail(int status) {
  // The first failure keeps its message. Negative statuses are this reader's own; the others are
  // pugixml's and get its wording.
  if (message_.empty()) {
    message_ = status < 0 ? (status == -1 ? "A tag is longer than 1 MiB"
                                          : "Elements are nested too deeply")
                          : status_text(static_cast<pugi::xml_parse_status>(status));
  }
  return false;
}

void DocxBodyReader::emit(std::string_view bytes) {
  raw_.append(bytes);
  if (raw_.size() < 2 * kConvertEvery) return;
  // A split before a byte that cannot continue a sequence, or after three that do, leaves every
  // sequence whole on one side.
  std::size_t at = raw_.size() - 1;
  // Goes back three bytes at most. When raw_ ends in C3 A9, A9 continues a sequence and C3 does
  // not, so `at` stops on C3 and both bytes wait for the next conversion; split apart, each would
  // be converted as invalid.
  while (at > raw_.size() - kConvertEvery && is_continuation(raw_[at]) &&
         !(is_continuation(raw_[at - 1]) && is_continuation(raw_[at - 2]) &&
           is_continuation(raw_[at - 3]))) {
    --at;
  }
  keep(text::to_valid_utf8_lossy(std::string_view(raw_).substr(0, at)));
  raw_.erase(0, at);
}

void DocxBodyReader::keep(const std::string& valid) {
  // Counts all the text, including what no longer fits into text_start.
  out_.text_bytes += valid.size();
  // Set once a piece had to be cut. A cut can leave a few bytes of room, and without this flag a
  // later short piece would fill them and join text that was not adjacent.
  if (kept_all_) return;
  const std::string_view part =
      text::truncate_bytes(valid, kKeptDocxTextBytes - out_.text_start.size());
  out_.text_start += part;
  kept_all_ = part.size() < valid.size();  // nothing after a cut may follow it
}

void DocxBodyReader::emit_pending() {
  // No more bytes will come, so a sequence left incomplete at the end of raw_ is converted as it
  // stands.
  keep(text::to_valid_utf8_lossy(raw_));
  raw_.clear();
}

bool DocxBodyReader::is_word(std::string_view name, std::string_view local) const {
  const std::size_t colon = name.find(':');
  const std::string prefix(colon == std::string_view::npos ? "" : name.substr(0, colon));
  if (name.substr(colon == std::string_view::npos ? 0 : colon + 1) != local) return false;
  // Innermost declarations come first, and the first one to name the prefix settles it, even with
  // a foreign URI. A prefix that nothing declares, "" included, is not WordprocessingML.
  for (auto b = bindings_.rbegin(); b != bindings_.rend(); ++b) {
    auto it = b->word.find(prefix);
    if (it != b->word.end()) return it->second;
  }
  return false;
}

// The role depends on the direct parent alone: a run wrapped in some other element inside the
// paragraph gets kOther, and its text is not kept.
void DocxBodyReader::open_element(std::uint64_t hash, std::size_t name_size,
                                  std::string_view name) {
  Frame f{hash, name_size, Role::kOther};
  const Role parent = frames_.empty() ? Role::kOther : frames_.back().role;
  if (frames_.empty()) {
    if (!root_seen_ && is_word(name, "document")) f.role = Role::kRoot;
    // Set whatever the element's name is, so a foreign root gives an empty text, while a part
    // without any element fails in finish.
    root_seen_ = true;
  } else if (parent == Role::kRoot && !body_seen_ && is_word(name, "body")) {
    f.role = Role::kBody;
    // A second body gets no role, so its paragraphs are neither counted nor read.
    body_seen_ = true;
  } else if (parent == Role::kBody && is_word(name, "p")) {
    f.role = Role::kParagraph;
    ++out_.paragraphs;
  } else if (parent == Role::kParagraph && is_word(name, "r")) {
    f.role = Role::kRun;
  } else if (parent == Role::kRun && is_word(name, "t")) {
    f.role = Role::kText;
  }
  frames_.push_back(f);
}

// Needs an open element. The separators are added on closing: a paragraph with the run texts "a"
// and "b" gives "a b " and then a newline.
void DocxBodyReader::close_element() {
  const Role role = frames_.back().role;
  if (role == Role::kText) emit(" ");
  if (role == Role::kParagraph) emit("\n");
  // Compared before the pop, while frames_.size() is still this element's level.
  if (!bindings_.empty() && bindings_.back().depth == frames_.size()) bindings_.pop_back();
  frames_.pop_back();
}

namespace {

// Below zero, so they cannot equal a pugixml status; fail words them itself.
constexpr int kTagTooLong = -1;
constexpr int kTooDeep = -2;

}  // namespace

DocxBodyReader::Step DocxBodyReader::skip_to(std::string_view end, bool at_end) {
  const std::size_t at = buf_.find(end, pos_);
  if (at == std::string::npos) {
    if (at_end)
      return failed(state_ == State::kComment ? pugi::status_bad_comment : pugi::status_bad_pi);
    // The last end.size() - 1 bytes may begin the terminator and stay: when a feed stops after
    // "--", the ">" of the next one completes "-->". The maximum with pos_ keeps it from going
    // back over bytes already passed.
    pos_ = std::max(pos_, buf_.size() - std::min(buf_.size(), end.size() - 1));
    return Step::kMore;
  }
  pos_ = at + end.size();
  state_ = State::kContent;
  return Step::kDone;
}

DocxBodyReader::Step DocxBodyReader::cdata(bool at_end) {
  const std::size_t at = buf_.find("]]>", pos_);
  std::size_t end = at;
  if (at == std::string::npos) {
    if (at_end) return failed(pugi::status_bad_cdata);
    // The last two bytes may begin "]]>" and are held back.
    end = std::max(pos_, buf_.size() - std::min(buf_.size(), std::size_t{2}));
    // In "ab\r\nx" the held bytes are "\nx". Taking the "\r" now would give one newline, and the
    // "\n" a second one in the next call.
    if (end > pos_ && buf_[end - 1] == '\r') --end;  // it may begin a "\r\n"
  }
  // A section outside a text element is scanned in the same way, but dropped.
  const bool keep = !frames_.empty() && frames_.back().role == Role::kText;
  // A "\r\n" pair or a lone "\r" becomes one "\n". pos_ marks the first byte not yet emitted.
  for (std::size_t i = pos_; i < end; ++i) {
    if (buf_[i] != '\r') continue;
    if (keep) emit(std::string_view(buf_).substr(pos_, i - pos_));
    if (keep) emit("\n");
    if (i + 1 < end && buf_[i + 1] == '\n') ++i;
    pos_ = i + 1;
  }
  if (keep) emit(std::string_view(buf_).substr(pos_, end - pos_));
  pos_ = end;
  if (at == std::string::npos) return Step::kMore;
  pos_ = at + 3;
  state_ = State::kContent;
  return Step::kDone;
}

// The DOCTYPE is skipped as the DOM reader skips it: "<!" groups nest, quoted strings, "<?...?>"
// and comments are passed over whole, "<![" sections nest to their "]]>", and any other "<" in it
// is an error.
DocxBodyReader::Step DocxBodyReader::doctype(bool at_end) {
  const std::string_view b(buf_);
  std::size_t i = pos_;
  // Moves i past `end` and returns to kGroup. When `end` is not there yet, the part stays as it is
  // and i stops where a split terminator could begin, so the next feed goes on inside the same
  // part.
  auto skip_past = [&](std::string_view end) {
    const std::size_t at = b.find(end, i);
    if (at == std::string_view::npos) {
      i = std::max(i, b.size() - std::min(b.size(), end.size() - 1));
      return false;
    }
    i = at + end.size();
    doctype_part_ = DoctypePart::kGroup;
    return true;
  };
  while (i < b.size()) {
    switch (doctype_part_) {
      case DoctypePart::kQuoted:
        if (!skip_past(std::string_view(&doctype_quote_, 1))) return need_doctype(i, at_end);
        continue;
      case DoctypePart::kPi:
        if (!skip_past("?>")) return need_doctype(i, at_end);
        continue;
      case DoctypePart::kComment:
        if (!skip_past("-->")) return need_doctype(i, at_end);
        continue;
      case DoctypePart::kIgnore:
        if (b[i] == '<' || b[i] == ']') {
          // Three bytes are needed to tell "<![" or "]]>" from a single character.
          if (i + 2 >= b.size()) return need_doctype(i, at_end);
          if (b.substr(i, 3) == "<![") {
            ++doctype_ignore_depth_;
            i += 3;
            continue;
          }
          if (b.substr(i, 3) == "]]>") {
            i += 3;
            // Tested before the decrement. In "<![a<![b]]>c]]>" the inner opening raises the depth
            // to 1, the first "]]>" lowers it to 0, and the second finds 0 and leaves. The other
            // order would leave at the first one.
            if (doctype_ignore_depth_ == 0) doctype_part_ = DoctypePart::kGroup;
            if (doctype_ignore_depth_ > 0) --doctype_ignore_depth_;
            continue;
          }
        }
        ++i;
        continue;
      case DoctypePart::kGroup:
        break;
    }
    const char c = b[i];
    if (c == '"' || c == '\'') {
      doctype_quote_ = c;
      doctype_part_ = DoctypePart::kQuoted;
      ++i;
    } else if (c == '<') {
      // Up to four bytes are needed to tell the forms apart, so a shorter rest waits at its "<".
      if (i + 3 >= b.size()) return need_doctype(i, at_end);
      if (b[i + 1] == '!' && b[i + 2] == '[') {
        doctype_part_ = DoctypePart::kIgnore;
        doctype_ignore_depth_ = 0;
        i += 3;
      } else if (b[i + 1] == '!' && b[i + 2] != '-') {
        // After "<!DOCTYPE", the text " a [<!ELEMENT a (b)>]>" goes to depth 1 at the inner "<!",
        // back to 0 at its ">", and ends at the last ">". The brackets are passed over like other
        // characters.
        ++doctype_depth_;
        i += 2;
      } else if (b[i + 1] == '?') {
        doctype_part_ = DoctypePart::kPi;
        i += 2;
      } else if (b.substr(i, 4) == "<!--") {
        doctype_part_ = DoctypePart::kComment;
        i += 4;
      } else {
        return failed(pugi::status_bad_doctype);
      }
    } else if (c == '>') {
      if (doctype_depth_ == 0) {
        pos_ = i + 1;
        state_ = State::kContent;
        return Step::kDone;
      }
      --doctype_depth_;
      ++i;
    } else {
      ++i;
    }
  }
  return need_doctype(i, at_end);
}

// pos_ keeps the place while doctype_part_ and the two depths keep the nesting, so the next call
// resumes here and does not start over.
DocxBodyReader::Step DocxBodyReader::need_doctype(std::size_t at, bool at_end) {
  pos_ = at;
  return at_end ? failed(pugi::status_bad_doctype) : Step::kMore;
}

DocxBodyReader::Step DocxBodyReader::text(bool at_end) {
  if (frames_.empty()) {  // outside the root: nothing is kept
    const std::size_t at = buf_.find('<', pos_);
    pos_ = at == std::string::npos ? buf_.size() : at;
    return at == std::string::npos ? Step::kMore : Step::kDone;
  }
  if (frames_.back().role != Role::kText || node_cut_) {  // text that is not kept
    const std::size_t at = buf_.find('<', pos_);
    pos_ = at == std::string::npos ? buf_.size() : at;
    return at == std::string::npos ? Step::kMore : Step::kDone;
  }
  // Tests the flag on each call, since a NUL reference found midway drops the rest of this node.
  auto put = [&](std::string_view s) {
    if (!node_cut_) emit(s);
  };
  // `run` is the start of the plain bytes not yet emitted, `i` the place of the scan.
  std::size_t i = pos_, run = pos_;
  for (;;) {
    i = std::min(buf_.find_first_of("<&\r", i), buf_.size());
    if (i >= buf_.size() || buf_[i] == '<') break;
    const char c = buf_[i];
    put(std::string_view(buf_).substr(run, i - run));
    if (c == '\r') {
      // The next feed may begin with "\n"; deciding now could turn one line end into two.
      if (i + 1 >= buf_.size() && !at_end) {
        pos_ = i;
        return Step::kMore;
      }
      put("\n");
      i += (i + 1 < buf_.size() && buf_[i + 1] == '\n') ? 2 : 1;
    } else {
      std::string value;
      bool nul = false;
      int n = decode_reference(std::string_view(buf_).substr(i), value, nul);
      // A reference may be split between feeds, so "&am" waits at its "&". At the end of the part,
      // or with more than 1 MiB behind the "&", waiting stops and the "&" is kept as text.
      if (n < 0 && !at_end && buf_.size() - i <= kMaxTagBytes) {
        pos_ = i;
        return Step::kMore;
      }
      if (n <= 0) {
        put("&");
        ++i;
      } else {
        put(value);
        node_cut_ = node_cut_ || nul;  // the value ends at a NUL
        i += static_cast<std::size_t>(n);
      }
    }
    run = i;
  }
  put(std::string_view(buf_).substr(run, i - run));
  pos_ = i;
  // Stopping at "<" lets run go on with markup; otherwise the buffer is used up.
  return i < buf_.size() ? Step::kDone : Step::kMore;
}

DocxBodyReader::Step DocxBodyReader::failed(int status) {
  fail(status);
  return Step::kFailed;
}

// Fails when the part has ended or the tag grew too long; else asks for more bytes.
DocxBodyReader::Step DocxBodyReader::need_more(bool at_end, int status) {
  if (at_end) return failed(status);
  // pos_ stays at the "<", so the tag is scanned again from its start when more bytes arrive. The
  // limit bounds that repeated work as well as the buffer.
  if (buf_.size() - pos_ > kMaxTagBytes) return failed(kTagTooLong);
  return Step::kMore;
}

DocxBodyReader::Step DocxBodyReader::end_tag(bool at_end) {
  std::size_t i = pos_ + 2;
  while (i < buf_.size() && is_symbol(buf_[i])) ++i;
  // The name may go on in the next feed, so it is compared only once a byte after it has arrived.
  if (i >= buf_.size()) return need_more(at_end, pugi::status_bad_end_element);
  const std::string_view name = std::string_view(buf_).substr(pos_ + 2, i - pos_ - 2);
  // Only the innermost open element may be closed; with none open, the end tag is a mismatch as
  // well.
  if (frames_.empty() || frames_.back().name_size != name.size() ||
      frames_.back().hash != name_hash(name)) {
    return failed(pugi::status_end_element_mismatch);
  }
  while (i < buf_.size() && is_space(buf_[i])) ++i;
  if (i >= buf_.size()) return need_more(at_end, pugi::status_bad_end_element);
  if (buf_[i] != '>') return failed(pugi::status_bad_end_element);
  close_element();
  pos_ = i + 1;
  return Step::kDone;
}

// Works on locals until the closing ">" is found, so a return for more bytes leaves no half-read
// element behind and the scan can be repeated.
DocxBodyReader::Step DocxBodyReader::start_tag(bool at_end) {
  const std::string_view b(buf_);
  std::size_t i = pos_ + 1;
  while (i < b.size() && is_symbol(b[i])) ++i;
  const std::string_view name = b.substr(pos_ + 1, i - pos_ - 1);
  const bool roles = frames_.size() < kRoleDepth;
  // The depth is the level this element has once open_element has pushed its frame.
  Binding binding{frames_.size() + 1, {}};
  bool self_closing = false;
  bool after_value = false;  // a start symbol may not follow an attribute's value
  for (bool first = true;; first = false) {
    if (i >= b.size()) return need_more(at_end, pugi::status_bad_start_element);
    const char ch = b[i];
    if (ch == '>') {
      ++i;
      break;
    }
    if (ch == '/') {
      if (i + 1 >= b.size()) return need_more(at_end, pugi::status_bad_start_element);
      if (b[i + 1] != '>') return failed(pugi::status_bad_start_element);
      i += 2;
      self_closing = true;
      break;
    }
    if (is_space(ch)) {
      ++i;
      after_value = false;
      continue;
    }
    // `first` holds only for the byte right after the element name, where white space, "/" or ">"
    // must stand.
    if (first || !is_start_symbol(ch)) return failed(pugi::status_bad_start_element);
    // White space clears after_value, so a="1" b="2" passes and a="1"b="2" fails.
    if (after_value) return failed(pugi::status_bad_attribute);
    const std::size_t name_at = i;
    while (i < b.size() && is_symbol(b[i])) ++i;
    const std::string_view attr = b.substr(name_at, i - name_at);
    while (i < b.size() && is_space(b[i])) ++i;
    if (i >= b.size()) return need_more(at_end, pugi::status_bad_attribute);
    if (b[i] != '=') return failed(pugi::status_bad_attribute);
    ++i;
    while (i < b.size() && is_space(b[i])) ++i;
    if (i >= b.size()) return need_more(at_end, pugi::status_bad_attribute);
    const char quote = b[i];
    if (quote != '"' && quote != '\'') return failed(pugi::status_bad_attribute);
    // The search goes straight to the matching quote, so a ">" or the other quote inside the value
    // does not end anything.
    const std::size_t close = b.find(quote, i + 1);
    if (close == std::string_view::npos) return need_more(at_end, pugi::status_bad_attribute);
    // "xmlns" declares the empty prefix and "xmlns:w" the prefix "w"; "xmlns:" with nothing after
    // it declares none.
    if (roles && attr.substr(0, 5) == "xmlns" &&
        (attr.size() == 5 || (attr[5] == ':' && attr.size() > 6))) {
      const std::string prefix(attr.size() == 5 ? std::string_view() : attr.substr(6));
      // emplace leaves an existing entry alone, which is what makes the first of two equal
      // declarations count.
      binding.word.emplace(prefix, is_word_uri(attribute_value(b.substr(i + 1, close - i - 1))));
    }
    i = close + 1;
    after_value = true;
  }
  if (frames_.size() >= kMaxDepth) return failed(kTooDeep);
  // Must come before open_element, since an element's declarations apply to its own name too.
  if (!binding.word.empty()) bindings_.push_back(std::move(binding));
  open_element(name_hash(name), name.size(), name);
  pos_ = i;
  // An empty element takes the same road as a full one: a self-closing paragraph is counted and
  // gives its newline.
  if (self_closing) close_element();
  return Step::kDone;
}

DocxBodyReader::Step DocxBodyReader::markup(bool at_end) {
  node_cut_ = false;  // markup ends a text node
  const std::string_view s = std::string_view(buf_).substr(pos_);
  if (s.size() < 2) return need_more(at_end, pugi::status_unrecognized_tag);
  if (s[1] == '/') return end_tag(at_end);
  if (is_start_symbol(s[1])) return start_tag(at_end);
  if (s[1] == '?') {
    std::size_t j = 2;
    if (j >= s.size()) return need_more(at_end, pugi::status_bad_pi);
    if (!is_start_symbol(s[j])) return failed(pugi::status_bad_pi);
    while (j < s.size() && is_symbol(s[j])) ++j;
    if (j >= s.size()) return need_more(at_end, pugi::status_bad_pi);
    const std::string_view target = s.substr(2, j - 2);
    // Setting the bit of a space lower-cases ASCII letters, so "XML" counts as well. Such a
    // declaration is refused once an element is open.
    const bool declaration = target.size() == 3 && (target[0] | ' ') == 'x' &&
                             (target[1] | ' ') == 'm' && (target[2] | ' ') == 'l';
    if (declaration && !frames_.empty()) return failed(pugi::status_bad_pi);
    pos_ += j;
    state_ = State::kPi;
    return Step::kDone;
  }
  if (s[1] != '!') return failed(pugi::status_unrecognized_tag);
  if (s.size() < 3) return need_more(at_end, pugi::status_unrecognized_tag);
  struct Opening {
    std::string_view text;
    State state;
    pugi::xml_parse_status status;
  };
  static constexpr Opening kOpenings[] = {
      {"<!--", State::kComment, pugi::status_bad_comment},
      {"<![CDATA[", State::kCData, pugi::status_bad_cdata},
      {"<!DOCTYPE", State::kDoctype, pugi::status_unrecognized_tag},
  };
  for (const Opening& o : kOpenings) {
    // The third character picks the form: "-", "[" or "D". From then on a rest too short to tell
    // waits, and a mismatch fails with that form's status, as "<!DIV" does.
    if (s[2] != o.text[2]) continue;
    const int m = starts(s, o.text);
    if (m < 0) return need_more(at_end, o.status);
    if (m == 0) return failed(o.status);
    if (o.state == State::kDoctype) {
      if (!frames_.empty()) return failed(pugi::status_bad_doctype);
      // Starts each DOCTYPE at the outermost level, whatever an earlier one left behind.
      doctype_depth_ = 0;
      doctype_part_ = DoctypePart::kGroup;
    }
    pos_ += o.text.size();
    state_ = o.state;
    return Step::kDone;
  }
  return failed(pugi::status_unrecognized_tag);
}

bool DocxBodyReader::run(bool at_end) {
  for (;;) {
    // At the end of the part the loop is entered even with an empty buffer when a comment,
    // instruction, CDATA section or DOCTYPE is still open, because its scanner is what reports the
    // missing terminator.
    if (pos_ >= buf_.size() && !(at_end && state_ != State::kContent)) break;
    Step step = Step::kMore;
    switch (state_) {
      case State::kContent:
        step = buf_[pos_] == '<' ? markup(at_end) : text(at_end);
        break;
      case State::kComment:
        step = skip_to("-->", at_end);
        break;
      case State::kPi:
        step = skip_to("?>", at_end);
        break;
      case State::kCData:
        step = cdata(at_end);
        break;
      case State::kDoctype:
        step = doctype(at_end);
        break;
    }
    if (step == Step::kFailed) return false;
    if (step == Step::kMore) break;
  }
  // Consumed bytes are dropped once per call, as erasing after each token would move the rest of
  // the buffer every time.
  buf_.erase(0, pos_);
  pos_ = 0;
  return true;
}

// The part's first bytes say whether it is UTF-8 (with or without a byte-order mark); parts in
// other encodings go to the DOM reader whole.
void DocxBodyReader::decide_mode(bool at_end) {
  // Waits for 1024 bytes, a "?>" or the end of the part, so that a declaration split between feeds
  // is not judged by its first half.
  if (buf_.size() < 1024 && !at_end && buf_.find("?>") == std::string::npos) return;
  const std::string_view s(buf_);
  if (s.substr(0, 3) == "\xEF\xBB\xBF") {
    buf_.erase(0, 3);
    mode_ = Mode::kStream;
    return;
  }
  static constexpr std::string_view kOthers[] = {
      std::string_view("\xFE\xFF", 2),         std::string_view("\xFF\xFE", 2),
      std::string_view("\x00\x00\xFE\xFF", 4), std::string_view("\x3C\x00", 2),
      std::string_view("\x00\x3C", 2),         std::string_view("\x4C\x6F\xA7\x94", 4)};
  bool other = false;
  for (std::string_view bom : kOthers) other = other || s.substr(0, bom.size()) == bom;
  if (!other && s.substr(0, 5) == "<?xml") {
    const std::string_view decl = s.substr(0, s.find("?>"));
    const std::size_t enc = decl.find("encoding");
    if (enc != std::string_view::npos) {
      std::string value;
      // For encoding="ISO-8859-1" the "=" and the opening quote are skipped while value is empty,
      // the letters are lower-cased, and the closing quote ends the loop with "iso-8859-1". A name
      // other than the two compared below leaves the part to streaming.
      for (char c : decl.substr(enc + 8)) {
        if (c == '"' || c == '\'' || c == '=' || is_space(c)) {
          if (!value.empty()) break;
          continue;
        }
        value += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
      }
      other = value == "latin1" || value == "iso-8859-1";
    }
  }
  mode_ = other ? Mode::kWhole : Mode::kStream;
}

void DocxBodyReader::cut_at_nul(std::size_t from) {
  // Bytes before `from` were searched when they arrived.
  const std::size_t at = buf_.find('\0', from);
  if (at == std::string::npos) return;
  buf_.resize(at);  // the DOM reader stops there too
  // From here on feed accepts further bytes and ignores them.
  ended_ = true;
}

bool DocxBodyReader::feed(std::string_view bytes) {
  if (!message_.empty()) return false;
  if (ended_) return true;
  const std::size_t old_size = buf_.size();
  buf_.append(bytes);
  if (mode_ == Mode::kUndecided) {
    decide_mode(false);
    if (mode_ == Mode::kUndecided) return true;
    // Bytes gathered while undecided have not been searched yet, hence from 0. Whole parts are not
    // cut, since some of the signatures in decide_mode contain zero bytes themselves.
    if (mode_ == Mode::kStream) cut_at_nul(0);
  } else if (mode_ == Mode::kStream) {
    cut_at_nul(old_size);
  }
  if (mode_ == Mode::kWhole) {
    // Nothing is parsed before finish in this mode, so the size is limited while the bytes are
    // gathered.
    if (buf_.size() <= kMaxWholeBytes) return true;
    message_ = "word/document.xml is not UTF-8 and larger than 4 MiB";
    return false;
  }
  return run(false);
}

bool DocxBodyReader::whole_document() {
  pugi::xml_document doc;
  // No DOCTYPE handling: only the predefined entities and character references are known.
  const pugi::xml_parse_result parsed = doc.load_buffer(
      buf_.data(), buf_.size(), pugi::parse_default | pugi::parse_ws_pcdata, pugi::encoding_auto);
  // load_buffer parses a copy of its own, so the bytes can go before the tree is walked. Swapping
  // frees the memory, where clear would keep it reserved.
  std::string().swap(buf_);
  if (!parsed) {
    message_ = parsed.description();
    return false;
  }
  const pugi::xml_node root = doc.document_element();
  // Another root is no error: the result is an empty text, as when streaming.
  if (!is_word_node(root, "document")) return true;
  for (pugi::xml_node body : root.children()) {
    if (!is_word_node(body, "body")) continue;
    for (pugi::xml_node p : body.children()) {
      if (!is_word_node(p, "p")) continue;
      ++out_.paragraphs;
      for (pugi::xml_node r : p.children()) {
        if (!is_word_node(r, "r")) continue;
        for (pugi::xml_node t : r.children()) {
          if (!is_word_node(t, "t")) continue;
          // parse_ws_pcdata keeps nodes of white space alone, so a text element holding a single
          // space still gives it.
          for (pugi::xml_node child : t.children()) {
            if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata)
              emit(child.value());
          }
          emit(" ");
        }
      }
      emit("\n");
    }
    // Only the first body is read, which body_seen_ sees to in the other mode.
    break;
  }
  return true;
}

bool DocxBodyReader::finish() {
  if (!message_.empty()) return false;
  // A short part can get here with nothing scanned yet; the mode is then decided from what there
  // is.
  if (mode_ == Mode::kUndecided) {
    decide_mode(true);
    if (mode_ == Mode::kStream) cut_at_nul(0);
  }
  if (mode_ == Mode::kWhole) {
    if (!whole_document()) return false;
    emit_pending();
    return true;
  }
  // Comes before the checks below, since it handles the last bytes and may still close elements.
  // Unfinished markup thus fails with its own message, ahead of the one for open elements.
  if (!run(true)) return false;
  if (!buf_.empty()) return fail(pugi::status_unrecognized_tag);
  if (!frames_.empty()) return fail(pugi::status_end_element_mismatch);
  if (!root_seen_) return fail(pugi::status_no_document_element);
  emit_pending();
  return true;
}

// Moves the text out, so it is meant for one call, after finish has returned true.
DocxBodyText DocxBodyReader::take_result() { return std::move(out_); }

}  // namespace quelvora::extract
