/*
 * Checks how the first HTTP request is delimited in a buffer that may hold less or more than one
 * request. frame_request takes the bytes so far with limits for head and body, and returns a state
 * plus offsets into those same bytes. The tests cut pieces out of the input with these offsets, so
 * the ranges are half-open and include the line's CRLF.
 */
#include "platform/http_framing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quelvora::platform {
namespace {

using State = RequestFrame::State;

constexpr std::size_t kHead = 1024;
// Small enough to overstep by hand: a declared length of 101 is one byte over.
constexpr std::size_t kBody = 100;

TEST(HttpFramingTest, FindsWhereTheFirstRequestEnds) {
  const std::string get = "GET / HTTP/1.1\r\nHost: h\r\n\r\n";
  const std::string post = "POST /ipc HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello";
  const std::string chunked =
      "POST /ipc HTTP/1.1\r\nTransfer-Encoding: Chunked\r\n\r\n"
      "3;ext=1\r\nabc\r\na\r\n0123456789\r\n0\r\nTrailer: x\r\n\r\n";
  struct Case {
    const char* what;
    std::string in;
    State state;
    // The offset just past the first request, or 0 in any state other than complete. Pipelined
    // bytes after it belong to the next request.
    std::size_t end;
  };
  // Lines end at CRLF. In the bare LF row the head is 16 bytes of request line, 5 of skipped text
  // and 2 of closing CRLF, so it ends at 23. Chunk sizes are hex: "a" announces ten bytes, and two
  // chunks of 40 make 128, over the limit of 100. That row ends right after the second size line,
  // so the excess must be reported before the data arrives. Likewise an oversized head is refused
  // without waiting for its end.
  const Case cases[] = {
      {"no body", get, State::kComplete, get.size()},
      {"pipelined after a head", get + post, State::kComplete, get.size()},
      {"body by length", post, State::kComplete, post.size()},
      {"pipelined after a body", post + get, State::kComplete, post.size()},
      {"body still coming", post.substr(0, post.size() - 1), State::kIncomplete, 0},
      {"head still coming", "GET / HTTP/1.1\r\nHost: h\r\n", State::kIncomplete, 0},
      {"request line still coming", "GET / HT", State::kIncomplete, 0},
      {"bare LF lines are skipped", "GET / HTTP/1.1\r\nA: b\n\r\n", State::kComplete, 23},
      {"first length counts", "POST / HTTP/1.1\r\ncontent-length: 2\r\nContent-Length: 9\r\n\r\nab",
       State::kComplete, 59},
      {"name with a space is another header", "POST / HTTP/1.1\r\nContent-Length : 9\r\n\r\n",
       State::kComplete, 39},
      {"length without digits is none", "POST / HTTP/1.1\r\nContent-Length: x\r\n\r\n",
       State::kComplete, 38},
      {"chunked", chunked, State::kComplete, chunked.size()},
      {"chunked, pipelined", chunked + get, State::kComplete, chunked.size()},
      {"chunked, trailer still coming", chunked.substr(0, chunked.size() - 2), State::kIncomplete,
       0},
      {"chunked, data still coming", chunked.substr(0, 60), State::kIncomplete, 0},
      {"chunked wins over length",
       "POST / HTTP/1.1\r\nContent-Length: 50\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       State::kComplete, 72},
      {"chunk without its CRLF", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nab\r\n",
       State::kMalformed, 0},
      {"chunk size not hex", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
       State::kMalformed, 0},
      {"declared body too large", "POST / HTTP/1.1\r\nContent-Length: 101\r\n\r\n",
       State::kBodyTooLarge, 0},
      {"negative length", "POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", State::kBodyTooLarge, 0},
      {"chunks too large together",
       "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n40\r\n" + std::string(64, 'a') +
           "\r\n40\r\n",
       State::kBodyTooLarge, 0},
      {"head too large", "GET / HTTP/1.1\r\nA: " + std::string(kHead, 'a'), State::kHeadTooLarge,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const RequestFrame frame = frame_request(c.in, kHead, kBody);
    EXPECT_EQ(frame.state, c.state);
    EXPECT_EQ(frame.end, c.end);
  }
}

TEST(HttpFramingTest, TellsWhenTheClientWaitsToBeToldToGoOn) {
  // The head is whole but no body byte has come, which is the one moment when the client may be
  // waiting for a go-ahead.
  const std::string head = "POST / HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n";
  const RequestFrame waiting = frame_request(head, kHead, kBody);
  EXPECT_EQ(waiting.state, State::kIncomplete);
  EXPECT_TRUE(waiting.expects_continue);
  // The range covers the whole line with its CRLF, so cutting it out leaves a well-formed head.
  EXPECT_EQ(head.substr(waiting.expect_begin, waiting.expect_end - waiting.expect_begin),
            "Expect: 100-continue\r\n");
  EXPECT_FALSE(frame_request(head + "a", kHead, kBody).expects_continue);  // sending already
  const RequestFrame whole = frame_request(head + "abc", kHead, kBody);
  EXPECT_EQ(whole.state, State::kComplete);
  // With the body already here there is nothing left to wait for.
  EXPECT_FALSE(whole.expects_continue);
}

TEST(HttpFramingTest, FindsTheAcceptEncodingLinesHttplibWouldRead) {
  struct Case {
    const char* what;
    std::string in;
    std::vector<std::string> lines;  // the text of each line found, in order
  };
  // In the third row the body is itself a 25-byte header line and blank line, matching
  // Content-Length, and must not be listed. A name followed by a space before the colon does not
  // count either.
  const Case cases[] = {
      {"none", "GET / HTTP/1.1\r\nHost: h\r\n\r\n", {}},
      {"any case, every one",
       "GET / HTTP/1.1\r\naccept-encoding: gzip\r\nHost: h\r\nACCEPT-ENCODING: br\r\n\r\n",
       {"accept-encoding: gzip\r\n", "ACCEPT-ENCODING: br\r\n"}},
      {"only in the head",
       "POST / HTTP/1.1\r\nAccept-Encoding: br\r\nContent-Length: 25\r\n\r\n"
       "Accept-Encoding: gzip\r\n\r\n",
       {"Accept-Encoding: br\r\n"}},
      {"a bare LF line is not read", "GET / HTTP/1.1\r\nAccept-Encoding: br\n\r\n", {}},
      {"a name with a space is another header",
       "GET / HTTP/1.1\r\nAccept-Encoding : br\r\n\r\n",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const RequestFrame frame = frame_request(c.in, kHead, kBody);
    // Each input is a whole request, so an empty list means that no line matched, not that the
    // head was cut short.
    EXPECT_EQ(frame.state, State::kComplete);
    std::vector<std::string> found;
    for (const auto& [begin, end] : frame.encoding_lines)
      found.push_back(c.in.substr(begin, end - begin));
    EXPECT_EQ(found, c.lines);
  }
}

}  // namespace
}  // namespace quelvora::platform
