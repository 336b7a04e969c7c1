/*
 * Finds where the first request in a receive buffer ends. Each call starts again from the first
 * byte and keeps nothing between calls, so the caller simply repeats it with the grown buffer.
 * frame_request locates the empty line that ends the head, read_fields picks out the fields that
 * matter, and the body's end then comes from chunked_end or from the declared length. Offsets in
 * the result count from the start of the buffer.
 */
#include "platform/http_framing.h"

#include <strings.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <string>

namespace quelvora::platform {

namespace {

using State = RequestFrame::State;
constexpr std::size_t kNpos = std::string_view::npos;
constexpr std::size_t kMaxChunkLine = 4096;

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The casts are needed because tolower is undefined for negative char values.
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

bool space_or_tab(char c) { return c == ' ' || c == '\t'; }

struct Head {
  bool has_length = false;
  std::string length;
  bool chunked = false;
  bool expects_continue = false;
  std::size_t expect_begin = 0;
  std::size_t expect_end = 0;
  std::vector<std::pair<std::size_t, std::size_t>> encoding_lines;
};

// httplib skips a line that does not end in CRLF, has no colon or has an empty value, and
// answers with the first of a repeated name; the name is not trimmed.
Head read_fields(std::string_view in, std::size_t pos, std::size_t head_end) {
  Head head;
  bool seen_length = false, seen_coding = false, seen_expect = false;
  while (pos < head_end) {
    const std::size_t line_begin = pos;
    const std::size_t nl = in.find('\n', pos);
    // A newline is always found, because the head's last byte before head_end is one.
    std::string_view line = in.substr(pos, nl - pos);
    pos = nl + 1;
    if (line.empty() || line.back() != '\r') continue;
    line.remove_suffix(1);
    while (!line.empty() && space_or_tab(line.back())) line.remove_suffix(1);
    const std::size_t colon = line.find(':');
    if (colon == kNpos) continue;
    const std::string_view name = line.substr(0, colon);
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && space_or_tab(value.front())) value.remove_prefix(1);
    // Noted before the empty-value test and without a seen flag, so empty and repeated lines are
    // listed too.
    if (same_name(name, "Accept-Encoding")) head.encoding_lines.emplace_back(line_begin, pos);
    if (value.empty()) continue;
    if (!seen_length && same_name(name, "Content-Length")) {
      seen_length = head.has_length = true;
      head.length = std::string(value);
    } else if (!seen_coding && same_name(name, "Transfer-Encoding")) {
      seen_coding = true;
      // The whole value must be "chunked", in either case; "gzip, chunked" does not count.
      head.chunked = strcasecmp(std::string(value).c_str(), "chunked") == 0;
    } else if (!seen_expect && same_name(name, "Expect")) {
      seen_expect = true;
      head.expects_continue = value == "100-continue";
      head.expect_begin = line_begin;
      head.expect_end = pos;
    }
  }
  return head;
}

State line_missing(std::string_view in, std::size_t pos) {
  // With no newline yet, up to 4096 waiting bytes mean more may come; beyond that the line is
  // given up as malformed.
  return in.size() - pos > kMaxChunkLine ? State::kMalformed : State::kIncomplete;
}

// Chunks, each "SIZE(hex)[;ext]\r\n" DATA "\r\n", a zero size, then trailer lines up to an
// empty one.
State chunked_end(std::string_view in, std::size_t pos, std::size_t max_body,
                  std::size_t max_trailer, std::size_t& end) {
  std::size_t total = 0;
  for (;;) {
    const std::size_t nl = in.find('\n', pos);
    if (nl == kNpos) return line_missing(in, pos);
    const std::string line(in.substr(pos, nl - pos));
    char* stop = nullptr;
    // Parsing stops at the first character that is not a hex digit, so "1a;x" gives 26 and the
    // extension is ignored. A number too large comes back as ULONG_MAX.
    const unsigned long size = std::strtoul(line.c_str(), &stop, 16);
    if (stop == line.c_str() || size == ULONG_MAX) return State::kMalformed;
    pos = nl + 1;
    if (size == 0) break;
    // Written as a subtraction because total + size could wrap; total never exceeds max_body. With
    // a limit of 10 and 6 bytes counted, a chunk of 5 is refused since 5 > 4.
    if (size > max_body - total) return State::kBodyTooLarge;
    total += size;
    // Waits for the data together with its closing CRLF, so the comparison below sees both bytes.
    if (in.size() - pos < size + 2) return State::kIncomplete;
    pos += size;
    if (in.compare(pos, 2, "\r\n") != 0) return State::kMalformed;
    pos += 2;
  }
  const std::size_t trailer_begin = pos;
  for (;;) {
    if (pos - trailer_begin > max_trailer) return State::kMalformed;
    const std::size_t nl = in.find('\n', pos);
    if (nl == kNpos) return line_missing(in, pos);
    const bool blank = in.substr(pos, nl + 1 - pos) == "\r\n";
    pos = nl + 1;
    if (blank) {
      end = pos;
      return State::kComplete;
    }
  }
}

}  // namespace

RequestFrame frame_request(std::string_view in, std::size_t max_head_bytes,
                           std::size_t max_body_bytes) {
  RequestFrame frame;
  const std::size_t first_nl = in.find('\n');
  // The search starts on the request line's own newline, so a request without fields is found: in
  // "GET / HTTP/1.1\r\n\r\n" both positions are 15 and the head ends at 18.
  const std::size_t blank = first_nl == kNpos ? kNpos : in.find("\n\r\n", first_nl);
  if (blank == kNpos || blank + 3 > max_head_bytes) {
    if (in.size() > max_head_bytes) frame.state = State::kHeadTooLarge;
    return frame;
  }
  const std::size_t head_end = blank + 3;
  const Head head = read_fields(in, first_nl + 1, head_end);
  std::size_t end = head_end;
  State state = State::kComplete;
  // Chunked coding wins over a Content-Length sent with it. The head limit also bounds the
  // trailer.
  if (head.chunked) {
    state = chunked_end(in, head_end, max_body_bytes, max_head_bytes, end);
  } else if (head.has_length) {
    const unsigned long long length = std::strtoull(head.length.c_str(), nullptr, 10);
    // Compared before it is added to head_end, so a huge length cannot wrap the sum.
    if (length > max_body_bytes) {
      state = State::kBodyTooLarge;
    } else {
      end = head_end + static_cast<std::size_t>(length);
      if (in.size() < end) state = State::kIncomplete;
    }
  }
  frame.state = state;
  frame.end = state == State::kComplete ? end : 0;
  if (head.expects_continue) {
    // A client waiting for "100 Continue" has sent nothing past the head.
    frame.expects_continue = state == State::kIncomplete && in.size() == head_end;
    // Set even when expects_continue is false: once the body is complete, the listener still needs
    // the line's place to cut it out.
    frame.expect_begin = head.expect_begin;
    frame.expect_end = head.expect_end;
  }
  frame.encoding_lines = head.encoding_lines;
  return frame;
}

}  // namespace quelvora::platform
