// What the app and its confined text reader (quelvora-extract) say to each other over their Unix
// socket: frames of a type, a length and a payload, a request carrying the file's descriptor.
// Shared by both sides; the reader's answers are untrusted input to the app and are bounded here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"
#include "platform/unique_fd.h"

namespace quelvora::extract {

enum class Frame : std::uint32_t {
  // App to reader. The first four carry the file's descriptor.
  kPdfPages = 1,   // payload: u32 the most pages to read
  kDocxBody = 2,   // the paragraph text of word/document.xml
  kDocxMedia = 3,  // the pictures under word/media/, one by one
  kPngDate = 4,    // the EXIF capture date of a PNG
  kMediaNext = 5,  // go on with the next picture
  kMediaStop = 6,  // read no further pictures
  // Reader to app.
  kLog = 100,         // diagnostic lines, written by the app as they are
  kPdfPagesOk = 101,  // u64 page count, then per page read: u32 number, u64 length, text
  kDocxBodyOk = 102,  // u64 paragraphs, u64 whole text length, the text's first bytes
  kMediaBegin = 103,  // a picture begins; payload: the extension its copy gets
  kMediaData = 104,   // some of its bytes
  kMediaEnd = 105,    // it ended; payload: "1" whole, "0" cut short (not to be read)
  kText = 106,        // a text answer (the PNG date)
  kDone = 107,        // the request ended with nothing more to say
  kFailed = 108,      // the request failed; payload: the reading component's message
};

// The most one frame may carry. Reader answers are bounded before they are read.
inline constexpr std::size_t kMaxFramePayload = std::size_t{64} << 20;

inline constexpr std::size_t kFrameHeaderBytes = 16;

struct FrameHeader {
  Frame type{};
  std::uint64_t length = 0;
};

// Writes one whole frame (blocking), with `fd` passed along when it is not -1.
Status send_frame(int socket, Frame type, std::string_view payload, int fd = -1);

// The reader's side: one whole frame, blocking, with the descriptor it carried (if any). Fails at
// the end of the stream (kNotFound) and on a malformed frame.
struct ReceivedFrame {
  Frame type{};
  std::string payload;
  platform::UniqueFd fd;
};
Result<ReceivedFrame> receive_frame(int socket);

std::string encode_header(Frame type, std::uint64_t length);
FrameHeader decode_header(const char* bytes);

// Little-endian integers in payloads.
void put_u32(std::string& out, std::uint32_t v);
void put_u64(std::string& out, std::uint64_t v);
// Reads at `pos` and moves it on; false when the payload is too short.
bool get_u32(std::string_view in, std::size_t& pos, std::uint32_t& v);
bool get_u64(std::string_view in, std::size_t& pos, std::uint64_t& v);

}  // namespace quelvora::extract
