/*
 * Connects to the loopback port, sends a hand-written GET and keeps all bytes received, HTTP head
 * included, in one growing buffer. read_until searches that buffer before it touches the socket,
 * so text that came with an earlier read is found at once.
 */
#include "event_stream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace quelvora::test_support {

EventStreamReader::EventStreamReader(int port, const std::string& token,
                                     const std::string& extra_head) {
  fd_ = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  timeval tv{30, 0};
  // Bounds each recv, not the whole of read_until: a stream that keeps sending other text restarts
  // the 30 seconds with every piece.
  setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string request = "GET /events?token=" + token +
                        " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                        "\r\nAccept: text/event-stream\r\n" + extra_head + "\r\n";
  if (connected_) connected_ = send(fd_, request.data(), request.size(), 0) > 0;
}

EventStreamReader::~EventStreamReader() { close(fd_); }

bool EventStreamReader::has_unread_bytes() const {
  pollfd p{fd_, POLLIN, 0};
  return poll(&p, 1, 0) == 1;
}

bool EventStreamReader::read_until(const std::string& text) {
  char buf[4096];
  while (seen_.find(text) == std::string::npos) {
    ssize_t n = recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return false;
    // Appending before the next search finds a text split across two recv calls.
    seen_.append(buf, static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace quelvora::test_support
