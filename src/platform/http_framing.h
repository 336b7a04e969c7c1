// Where one HTTP/1.1 request ends in the bytes received so far, read by the same rules httplib
// reads it with (head up to the first empty line; body by Content-Length or chunked coding),
// so a server can wait for a whole request before it hands it on, and keep what follows.
#pragma once

#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

namespace quelvora::platform {

struct RequestFrame {
  enum class State {
    kIncomplete,    // more bytes are needed
    kComplete,      // the request is the first `end` bytes
    kHeadTooLarge,  // no end of head within the head limit
    kBodyTooLarge,  // the body is declared (or has grown) beyond the body limit
    kMalformed,     // a chunked body that cannot be read
  };
  State state = State::kIncomplete;
  std::size_t end = 0;
  // "Expect: 100-continue" with the body still to come: the line's place in the head.
  bool expects_continue = false;
  std::size_t expect_begin = 0;
  std::size_t expect_end = 0;
  // Where each "Accept-Encoding" line httplib would read lies in the head ([begin, end) with its
  // CRLF), so that a server can take them out and never answer compressed.
  std::vector<std::pair<std::size_t, std::size_t>> encoding_lines;
};

RequestFrame frame_request(std::string_view in, std::size_t max_head_bytes,
                           std::size_t max_body_bytes);

}  // namespace quelvora::platform
