#include "platform/http_listener.h"

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/http_framing.h"
#include "platform/task_runner.h"
#include "platform/unique_fd.h"

namespace quelvora::platform {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kStopCheckEvery = 100ms;  // how soon a waiting write notices stop()
constexpr auto kAcceptPause = 100ms;
constexpr auto kLingerCap = 60s;
constexpr std::size_t kReceiveChunk = 64u << 10;
constexpr std::size_t kReceivePerTurn = 1u << 20;  // so one fast sender cannot starve the rest

struct Connection {
  enum class State {
    kIdle,      // waiting for the first byte of a request
    kReading,   // a request has begun and must be whole by `deadline`
    kWriting,   // the rest of an answer goes out as the client takes it, until `deadline`
    kLingering  // answered for the last time; drained until the client closes
  };
  explicit Connection(UniqueFd s) : socket(std::move(s)) {}
  UniqueFd socket;
  std::string in;  // received and not yet handed on
  State state = State::kIdle;
  Clock::time_point deadline;
  Clock::time_point linger_until;
  std::size_t served = 0;
  bool continue_sent = false;
  std::string out;  // the part of an answer the socket could not take yet
  std::size_t out_at = 0;
  bool close_after_out = false;
};
using ConnectionPtr = std::shared_ptr<Connection>;

// Small answers the reading thread gives itself; a full send buffer just loses them, since the
// connection closes anyway.
void send_now(int fd, std::string_view text) {
  ssize_t n;
  do {
    n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
}

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

// Small enough for the send buffer, so the reading thread never waits on it.
std::string closing_answer(int status, std::string_view reason, std::string_view text) {
  return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) +
         "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
         std::to_string(text.size()) + "\r\nConnection: close\r\n\r\n" + std::string(text);
}

void ip_and_port(const sockaddr_storage& addr, std::string& ip, int& port) {
  char text[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET) {
    const auto& a = reinterpret_cast<const sockaddr_in&>(addr);
    ::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    port = ntohs(a.sin_port);
  } else if (addr.ss_family == AF_INET6) {
    const auto& a = reinterpret_cast<const sockaddr_in6&>(addr);
    ::inet_ntop(AF_INET6, &a.sin6_addr, text, sizeof text);
    port = ntohs(a.sin6_port);
  }
  ip = text;
}

int poll_for(int fd, short events, std::chrono::milliseconds wait) {
  pollfd p{fd, events, 0};
  int n;
  do {
    n = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(0, wait.count())));
  } while (n < 0 && errno == EINTR);
  return n;
}

// The socket of the request this pool thread is serving, for routes that ask whether its
// client is still there.
thread_local int serving_socket = -1;

struct ServingSocket {
  explicit ServingSocket(int fd) { serving_socket = fd; }
  ~ServingSocket() { serving_socket = -1; }
  ServingSocket(const ServingSocket&) = delete;
  ServingSocket& operator=(const ServingSocket&) = delete;
};

// Bytes waiting (a pipelined request) or none yet: open. End of stream or an error: the client
// has closed or reset its end.
bool peer_open(int fd) {
  char byte;
  const ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR));
}

}  // namespace

bool serving_client_gone() { return serving_socket >= 0 && !peer_open(serving_socket); }

struct HttpListener::Core {
  Core(HttpRoutes& r, HttpLimits l) : routes(r), limits(l) {}

  void take_returned(std::vector<ConnectionPtr>& conns);
  bool wait(std::vector<ConnectionPtr>& conns, std::vector<pollfd>& fds);
  void serve_ready(std::vector<ConnectionPtr>& conns, const std::vector<pollfd>& fds);
  void accept_all(std::vector<ConnectionPtr>& conns);
  enum class Received { kOpen, kClosed, kFailed };
  Received receive(Connection& c);
  bool advance(const ConnectionPtr& c);
  bool send_out(const ConnectionPtr& c);
  void hand_over(const ConnectionPtr& c, const RequestFrame& frame);
  void serve(const ConnectionPtr& c, const std::string& request);
  void give_back(const ConnectionPtr& c);
  void linger(Connection& c, std::string_view answer);
  void wake();

  HttpRoutes& routes;
  const HttpLimits limits;
  UniqueFd listen_socket;
  UniqueFd wake_fd;
  Clock::time_point accept_paused_until;
  std::atomic<bool> stopping{false};
  std::mutex returned_mutex;
  std::vector<ConnectionPtr> returned;
  TaskRunner runner;
};

namespace {

// The stream httplib reads a request from and writes its answer to: reads come from the bytes
// the reading thread gathered (the one request, then end of stream), writes go to the socket.
class RequestStream final : public httplib::Stream {
 public:
  RequestStream(int fd, const std::string& request, const HttpLimits& limits,
                const std::atomic<bool>& stopping)
      : fd_(fd), request_(request), limits_(limits), stopping_(stopping) {}

  bool is_readable() const override { return read_at_ < request_.size(); }
  // A client that has closed its end ends an event stream at the next write.
  bool is_writable() const override { return (!streamed_ || wait_writable()) && peer_open(fd_); }

  ssize_t read(char* ptr, size_t size) override {
    const std::size_t n = std::min(size, request_.size() - read_at_);
    std::memcpy(ptr, request_.data() + read_at_, n);
    read_at_ += n;
    return static_cast<ssize_t>(n);
  }

  // What the socket does not take at once waits in `pending_` for the reading thread; a streamed
  // answer waits for room as long as the client keeps taking bytes instead.
  ssize_t write(const char* ptr, size_t size) override {
    if (!streamed_) {
      const std::size_t sent = pending_.empty() ? send_some(ptr, size) : 0;
      if (sent == kSendFailed) return fail();
      pending_.append(ptr + sent, size - sent);
      return static_cast<ssize_t>(size);
    }
    if (!pending_.empty()) {
      const std::string earlier = std::exchange(pending_, {});
      if (write_waiting(earlier.data(), earlier.size()) < 0) return -1;
    }
    return write_waiting(ptr, size);
  }

  void mark_streamed() { streamed_ = true; }
  std::string take_pending() { return std::exchange(pending_, {}); }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
      ip_and_port(addr, ip, port);
    }
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
      ip_and_port(addr, ip, port);
    }
  }
  socket_t socket() const override { return fd_; }

  bool failed() const { return failed_; }

 private:
  static constexpr std::size_t kSendFailed = static_cast<std::size_t>(-1);

  // Sends what the socket takes now.
  std::size_t send_some(const char* ptr, std::size_t size) const {
    std::size_t sent = 0;
    while (sent < size) {
      const ssize_t n = ::send(fd_, ptr + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        sent += static_cast<std::size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        break;
      } else {
        return kSendFailed;
      }
    }
    return sent;
  }

  ssize_t write_waiting(const char* ptr, std::size_t size) {
    std::size_t sent = 0;
    while (sent < size) {
      const std::size_t n = send_some(ptr + sent, size - sent);
      if (n == kSendFailed) return fail();
      sent += n;
      if (sent < size && !wait_writable()) return fail();
    }
    return static_cast<ssize_t>(sent);
  }

  ssize_t fail() {
    failed_ = true;
    return -1;
  }
  // Waits for room in the send buffer. The client counts as reading while the bytes queued for
  // it go down: a slow reader frees room in steps far apart, as the kernel acknowledges whole
  // segments only.
  bool wait_writable() const {
    auto give_up = Clock::now() + limits_.write_stall_bound;
    int queued = queued_bytes();
    while (!stopping_.load()) {
      const auto now = Clock::now();
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(give_up - now);
      if (left <= 0ms) return false;
      const int n =
          poll_for(fd_, POLLOUT, std::min<std::chrono::milliseconds>(left, kStopCheckEvery));
      if (n < 0) return false;
      if (n > 0) return true;
      const int now_queued = queued_bytes();
      if (now_queued < queued) give_up = now + limits_.write_stall_bound;
      queued = now_queued;
    }
    return false;
  }
  int queued_bytes() const {
    int n = 0;
    return ::ioctl(fd_, SIOCOUTQ, &n) == 0 ? n : 0;
  }

  int fd_;
  const std::string& request_;
  std::size_t read_at_ = 0;
  const HttpLimits& limits_;
  const std::atomic<bool>& stopping_;
  bool failed_ = false;
  bool streamed_ = false;
  std::string pending_;
};

// The stream of the request this pool thread is serving.
thread_local RequestStream* serving_stream = nullptr;

struct ServingStream {
  explicit ServingStream(RequestStream& s) { serving_stream = &s; }
  ~ServingStream() { serving_stream = nullptr; }
  ServingStream(const ServingStream&) = delete;
  ServingStream& operator=(const ServingStream&) = delete;
};

}  // namespace

void serving_streamed_answer() {
  if (serving_stream != nullptr) serving_stream->mark_streamed();
}

void HttpListener::Core::accept_all(std::vector<ConnectionPtr>& conns) {
  while (conns.size() < limits.max_connections) {
    const int fd = ::accept4(listen_socket.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        // Out of descriptors or memory: the listening socket stays readable, so wait a little
        // rather than spin.
        std::fprintf(stderr, "[TEST-HOST] accept failed: %s\n", std::strerror(errno));
        accept_paused_until = Clock::now() + kAcceptPause;
      }
      return;
    }
    // Answers go out in several writes (head, body); Nagle would hold the last of a small one
    // until the client's delayed acknowledgement.
    const int yes = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    auto c = std::make_shared<Connection>(UniqueFd(fd));
    c->deadline = Clock::now() + limits.idle_bound;
    conns.push_back(std::move(c));
  }
}

// Reads what the client has sent so far; kClosed also when it has shut its side after a
// request, which is still answered.
HttpListener::Core::Received HttpListener::Core::receive(Connection& c) {
  char buf[kReceiveChunk];
  std::size_t got = 0;
  while (got < kReceivePerTurn) {
    const ssize_t n = ::recv(c.socket.get(), buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
      if (c.state != Connection::State::kLingering) {
        c.in.append(buf, static_cast<std::size_t>(n));
      } else {
        // A refused upload is drained while it keeps coming, up to a cap.
        c.deadline = std::min(Clock::now() + limits.linger_bound, c.linger_until);
      }
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) return Received::kClosed;
    return errno == EAGAIN || errno == EWOULDBLOCK ? Received::kOpen : Received::kFailed;
  }
  return Received::kOpen;
}

// Looks at what has arrived; false when the connection has left the reading thread.
bool HttpListener::Core::advance(const ConnectionPtr& c) {
  if (c->state == Connection::State::kLingering) return true;
  if (c->state == Connection::State::kIdle) {
    // Some clients end a body with a stray CRLF; it is not a request.
    c->in.erase(0, std::min(c->in.find_first_not_of("\r\n"), c->in.size()));
    if (c->in.empty()) return true;
    c->state = Connection::State::kReading;
    c->deadline = Clock::now() + limits.request_bound;
  }
  const RequestFrame frame = frame_request(c->in, limits.max_head_bytes, limits.max_body_bytes);
  switch (frame.state) {
    case RequestFrame::State::kIncomplete:
      if (frame.expects_continue && !c->continue_sent) {
        send_now(c->socket.get(), kContinue);
        c->continue_sent = true;
      }
      return true;
    case RequestFrame::State::kComplete:
      hand_over(c, frame);
      return false;
    case RequestFrame::State::kHeadTooLarge:
      linger(*c, closing_answer(431, "Request Header Fields Too Large",
                                "The request head is larger than " +
                                    std::to_string(limits.max_head_bytes) + " bytes.\n"));
      return true;
    case RequestFrame::State::kBodyTooLarge:
      linger(*c, closing_answer(413, "Payload Too Large",
                                "The request body is larger than " +
                                    std::to_string(limits.max_body_bytes) + " bytes.\n"));
      return true;
    case RequestFrame::State::kMalformed:
      linger(*c, closing_answer(400, "Bad Request", "The request is not valid HTTP.\n"));
      return true;
  }
  return true;
}

// Sends what the socket takes of the answer's rest; false when the connection is done for (the
// client went away, or the next request left the reading thread).
bool HttpListener::Core::send_out(const ConnectionPtr& c) {
  while (c->out_at < c->out.size()) {
    const ssize_t n = ::send(c->socket.get(), c->out.data() + c->out_at, c->out.size() - c->out_at,
                             MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      c->out_at += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return true;
    } else {
      return false;
    }
  }
  std::string().swap(c->out);
  c->out_at = 0;
  if (c->close_after_out) {
    linger(*c, {});
    return true;
  }
  c->state = Connection::State::kIdle;
  c->deadline = Clock::now() + limits.idle_bound;
  return c->in.empty() || advance(c);
}

void HttpListener::Core::hand_over(const ConnectionPtr& c, const RequestFrame& frame) {
  std::string request;
  if (frame.end == c->in.size()) {
    request = std::exchange(c->in, {});
  } else {
    request = c->in.substr(0, frame.end);
    c->in.erase(0, frame.end);
  }
  // Lines taken out of the head, last first so the earlier offsets stay true. The client was
  // told to go on already, and httplib would tell it a second time; and without an
  // Accept-Encoding httplib answers uncompressed: on loopback compressing an answer costs far
  // more than sending it (a large one took minutes with brotli).
  std::vector<std::pair<std::size_t, std::size_t>> cuts = frame.encoding_lines;
  if (c->continue_sent && frame.expect_end > frame.expect_begin) {
    cuts.emplace_back(frame.expect_begin, frame.expect_end);
  }
  std::sort(cuts.begin(), cuts.end(), [](const auto& a, const auto& b) { return a > b; });
  for (const auto& [begin, end] : cuts) request.erase(begin, end - begin);
  c->continue_sent = false;
  c->state = Connection::State::kIdle;
  runner.submit([this, c, request = std::move(request)] { serve(c, request); });
}

void HttpListener::Core::serve(const ConnectionPtr& c, const std::string& request) {
  RequestStream stream(c->socket.get(), request, limits, stopping);
  const ServingSocket serving(c->socket.get());
  const ServingStream serving_stream_mark(stream);
  const bool last = stopping.load() || ++c->served >= limits.max_requests_per_connection;
  bool client_closes = false;
  bool ok = false;
  try {
    ok = routes.process_request(stream, last, client_closes, nullptr);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[TEST-HOST] a request failed: %s\n", e.what());
  }
  if (stream.failed() || stopping.load()) return;  // `c` closes with its last owner
  const bool closing = !ok || last || client_closes;
  c->out = stream.take_pending();
  c->out_at = 0;
  if (!c->out.empty()) {
    c->close_after_out = closing;
    c->state = Connection::State::kWriting;
  } else if (closing) {
    linger(*c, {});
  }
  give_back(c);
}

void HttpListener::Core::give_back(const ConnectionPtr& c) {
  const auto bound = c->state == Connection::State::kLingering ? limits.linger_bound
                     : c->state == Connection::State::kWriting ? limits.answer_bound
                                                               : limits.idle_bound;
  c->deadline = Clock::now() + bound;
  {
    std::lock_guard lock(returned_mutex);
    returned.push_back(c);
  }
  wake();
}

// Ends the connection politely: the answer, then our side shut, then whatever still comes is
// read and dropped, so closing with unread bytes cannot reset what the client has yet to read.
void HttpListener::Core::linger(Connection& c, std::string_view answer) {
  if (!answer.empty()) send_now(c.socket.get(), answer);
  ::shutdown(c.socket.get(), SHUT_WR);
  c.in.clear();
  c.state = Connection::State::kLingering;
  c.deadline = Clock::now() + limits.linger_bound;
  c.linger_until = Clock::now() + kLingerCap;
}

void HttpListener::Core::wake() {
  const std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(wake_fd.get(), &one, sizeof one);
}

HttpListener::HttpListener(HttpRoutes& routes, HttpLimits limits)
    : core_(std::make_shared<Core>(routes, limits)) {
  // What the answers' Keep-Alive header promises.
  routes.set_keep_alive_timeout(
      std::chrono::duration_cast<std::chrono::seconds>(limits.idle_bound).count());
  routes.set_keep_alive_max_count(limits.max_requests_per_connection);
}

HttpListener::~HttpListener() { stop(); }

Result<int> HttpListener::bind(int port) {
  UniqueFd s(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (s.get() < 0) return system_error("could not make a socket", errno);
  const int yes = 1;
  ::setsockopt(s.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(s.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(s.get(), SOMAXCONN) != 0) {
    return system_error("could not listen on 127.0.0.1:" + std::to_string(port), errno);
  }
  socklen_t len = sizeof addr;
  if (::getsockname(s.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return system_error("could not read the listening port", errno);
  }
  UniqueFd wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (wake.get() < 0) return system_error("could not make an eventfd", errno);
  core_->listen_socket = std::move(s);
  core_->wake_fd = std::move(wake);
  core_->routes.set_serving(true);
  return static_cast<int>(ntohs(addr.sin_port));
}

// Takes back the connections pool threads have finished with; one may hold its next request.
void HttpListener::Core::take_returned(std::vector<ConnectionPtr>& conns) {
  {
    std::lock_guard lock(returned_mutex);
    for (auto& c : returned) conns.push_back(std::move(c));
    returned.clear();
  }
  std::erase_if(conns, [&](const ConnectionPtr& c) {
    return c->state == Connection::State::kIdle && !c->in.empty() && !advance(c);
  });
}

// Drops the connections past their deadline and waits for the next thing to do; fds[0] is the
// waker, fds[1] the listening socket (-1 when full or paused), then one per connection.
bool HttpListener::Core::wait(std::vector<ConnectionPtr>& conns, std::vector<pollfd>& fds) {
  const auto now = Clock::now();
  std::erase_if(conns, [&](const ConnectionPtr& c) { return c->deadline <= now; });
  const bool accepting = conns.size() < limits.max_connections && now >= accept_paused_until;
  auto next = now + (accepting ? 1000ms : kAcceptPause);
  fds.assign({{wake_fd.get(), POLLIN, 0}, {accepting ? listen_socket.get() : -1, POLLIN, 0}});
  for (const auto& c : conns) {
    const bool writing = c->state == Connection::State::kWriting;
    fds.push_back({c->socket.get(), static_cast<short>(writing ? POLLOUT : POLLIN), 0});
    next = std::min(next, c->deadline);
  }
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - now);
  const int timeout = static_cast<int>(std::max<std::int64_t>(0, wait.count()));
  if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) {
    std::fprintf(stderr, "[TEST-HOST] poll failed: %s\n", std::strerror(errno));
    return false;
  }
  if (fds[0].revents != 0) {
    std::uint64_t count;
    [[maybe_unused]] ssize_t n = ::read(wake_fd.get(), &count, sizeof count);
  }
  return true;
}

void HttpListener::Core::serve_ready(std::vector<ConnectionPtr>& conns,
                                     const std::vector<pollfd>& fds) {
  std::vector<bool> leaving(conns.size(), false);
  for (std::size_t i = 0; i < conns.size(); ++i) {
    if (fds[i + 2].revents == 0) continue;
    if (conns[i]->state == Connection::State::kWriting) {
      leaving[i] = !send_out(conns[i]);
      continue;
    }
    try {
      const Received received = receive(*conns[i]);
      leaving[i] =
          received == Received::kFailed || !advance(conns[i]) || received == Received::kClosed;
    } catch (const std::exception& e) {  // a body too large for memory
      std::fprintf(stderr, "[TEST-HOST] a connection failed: %s\n", e.what());
      leaving[i] = true;
    }
  }
  std::size_t kept = 0;
  for (std::size_t i = 0; i < conns.size(); ++i) {
    if (leaving[i]) continue;
    if (kept != i) conns[kept] = std::move(conns[i]);
    ++kept;
  }
  conns.resize(kept);
  if (fds[1].fd >= 0 && fds[1].revents != 0) accept_all(conns);
}

void HttpListener::run() {
  Core& core = *core_;
  std::vector<ConnectionPtr> conns;
  std::vector<pollfd> fds;
  while (!core.stopping.load()) {
    core.take_returned(conns);
    if (!core.wait(conns, fds)) break;
    core.serve_ready(conns, fds);
  }
  core.routes.set_serving(false);
  conns.clear();
  core.runner.shutdown();
  std::lock_guard lock(core.returned_mutex);
  core.returned.clear();
}

void HttpListener::stop() {
  if (core_->stopping.exchange(true)) return;
  core_->routes.set_serving(false);
  if (core_->wake_fd.get() >= 0) core_->wake();
}

}  // namespace quelvora::platform
