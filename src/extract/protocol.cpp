/*
 * Moves typed, length-prefixed frames over a socket, optionally with a file descriptor alongside.
 * Sending encodes a fixed header and pushes it and the payload through a loop that copes with
 * partial writes; receiving reads the header first and takes from it how many payload bytes to
 * wait for. Integers travel low byte first, built with shifts, so the layout does not depend on
 * the host's byte order.
 */
#include "extract/protocol.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "platform/paths.h"

namespace quelvora::extract {
namespace {

// A negative `fd` sends none. A descriptor needs at least one byte to travel with, so with `n` at
// 0 nothing is sent at all.
Status send_all(int socket, const char* p, std::size_t n, int fd) {
  bool fd_sent = fd < 0;
  while (n > 0) {
    iovec iov{const_cast<char*>(p), n};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (!fd_sent) {
      msg.msg_control = control;
      msg.msg_controllen = sizeof control;
      cmsghdr* c = CMSG_FIRSTHDR(&msg);
      c->cmsg_level = SOL_SOCKET;
      c->cmsg_type = SCM_RIGHTS;
      c->cmsg_len = CMSG_LEN(sizeof(int));
      std::memcpy(CMSG_DATA(c), &fd, sizeof(int));
    }
    const ssize_t w = ::sendmsg(socket, &msg, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return system_error(platform::os_error_text(errno), errno);
    // The descriptor went with the first bytes accepted, even if few; attaching it again would
    // give the receiver a duplicate.
    fd_sent = true;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return {};
}

// Reads exactly `n` bytes; the first read may bring a descriptor with it.
Status receive_all(int socket, char* p, std::size_t n, platform::UniqueFd* fd) {
  while (n > 0) {
    iovec iov{p, n};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (fd != nullptr) {
      msg.msg_control = control;
      msg.msg_controllen = sizeof control;
    }
    const ssize_t r = ::recvmsg(socket, &msg, MSG_CMSG_CLOEXEC);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return system_error(platform::os_error_text(errno), errno);
    // Orderly close by the peer, told apart from a socket error by its kind.
    if (r == 0) return make_error("end of stream", Error::Kind::kNotFound);
    if (fd != nullptr) {
      for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
        int got = -1;
        std::memcpy(&got, CMSG_DATA(c), sizeof(int));
        *fd = platform::UniqueFd(got);
      }
      // Later reads offer no control buffer, so only the first successful one can deliver a
      // descriptor.
      fd = nullptr;
    }
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return {};
}

}  // namespace

// Type, a zero word, then the length: 16 bytes. A length of 300 (0x12C) ends the header as 2C 01
// and six zero bytes.
std::string encode_header(Frame type, std::uint64_t length) {
  std::string out;
  put_u32(out, static_cast<std::uint32_t>(type));
  put_u32(out, 0);
  put_u64(out, length);
  return out;
}

FrameHeader decode_header(const char* bytes) {
  std::string_view in(bytes, kFrameHeaderBytes);
  std::size_t pos = 0;
  std::uint32_t type = 0, reserved = 0;
  FrameHeader h;
  (void)get_u32(in, pos, type);
  (void)get_u32(in, pos, reserved);
  (void)get_u64(in, pos, h.length);
  h.type = static_cast<Frame>(type);
  return h;
}

Status send_frame(int socket, Frame type, std::string_view payload, int fd) {
  std::string head = encode_header(type, payload.size());
  // Small frames go in one write, so that a frame is never left half sent between two calls.
  if (payload.size() <= 4096) {
    head.append(payload);
    return send_all(socket, head.data(), head.size(), fd);
  }
  if (Status s = send_all(socket, head.data(), head.size(), fd); !s) return s;
  // The descriptor has already gone with the header, where receive_frame looks for it.
  return send_all(socket, payload.data(), payload.size(), -1);
}

Result<ReceivedFrame> receive_frame(int socket) {
  char head[kFrameHeaderBytes];
  ReceivedFrame frame;
  if (Status s = receive_all(socket, head, sizeof head, &frame.fd); !s) return s.error();
  const FrameHeader h = decode_header(head);
  // Checked before the resize, so a length claimed by the peer cannot force a huge allocation.
  if (h.length > kMaxFramePayload) return make_error("frame too large");
  frame.type = h.type;
  frame.payload.resize(static_cast<std::size_t>(h.length));
  if (Status s = receive_all(socket, frame.payload.data(), frame.payload.size(), nullptr); !s) {
    return s.error();
  }
  return frame;
}

void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void put_u64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Advances `pos` only on success. The first test keeps the subtraction from wrapping: with 10
// bytes and `pos` 8, 2 remain and the read is refused.
bool get_u32(std::string_view in, std::size_t& pos, std::uint32_t& v) {
  if (in.size() < pos || in.size() - pos < 4) return false;
  v = 0;
  for (int i = 0; i < 4; ++i)
    v |= std::uint32_t{static_cast<unsigned char>(in[pos + i])} << (8 * i);
  pos += 4;
  return true;
}

bool get_u64(std::string_view in, std::size_t& pos, std::uint64_t& v) {
  if (in.size() < pos || in.size() - pos < 8) return false;
  v = 0;
  for (int i = 0; i < 8; ++i)
    v |= std::uint64_t{static_cast<unsigned char>(in[pos + i])} << (8 * i);
  pos += 8;
  return true;
}

}  // namespace quelvora::extract
