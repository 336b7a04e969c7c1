// Serves an httplib::Server's routes on 127.0.0.1 so that slow clients cannot hold its threads:
// one thread accepts every connection and reads each request whole (head and body) within a
// time bound; only a whole request goes to a pool thread, which runs the routes and writes the
// answer. Between requests a keep-alive connection goes back to the reading thread, with any
// bytes the client sent ahead (pipelined requests are served in order), until an idle bound.
// Requests reach the routes without their Accept-Encoding lines: no answer is ever compressed.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <memory>

#include "common/result.h"

namespace quelvora::platform {

// The routes, installed with httplib's own calls (Get, Post, handlers, limits).
class HttpRoutes : public httplib::Server {
 public:
  using httplib::Server::process_request;
  // httplib stops streamed (chunked) answers once its listening socket is gone; ours is not
  // httplib's, so the listener says when streaming may go on.
  void set_serving(bool serving) { svr_sock_ = serving ? 0 : INVALID_SOCKET; }
};

struct HttpLimits {
  // From a request's first byte to its last: a client slower than this is disconnected.
  std::chrono::milliseconds request_bound{5000};
  // How long a connection may wait, idle, for its next request.
  std::chrono::milliseconds idle_bound{5000};
  // An answer the client has not taken whole this long after it was ready is abandoned, so a
  // client that reads too slowly holds its connection for a bounded time. What the socket cannot
  // take at once is written by the reading thread, so no pool thread waits on a slow reader.
  std::chrono::milliseconds answer_bound{60000};
  // A streamed answer (see serving_streamed_answer) the client takes no byte of for this long is
  // abandoned; one that goes on being read is never cut.
  std::chrono::milliseconds write_stall_bound{30000};
  // A connection being closed is drained, so that what the client has not read yet is not
  // destroyed by a reset, until the client closes or sends nothing for this long.
  std::chrono::milliseconds linger_bound{10000};
  std::size_t max_head_bytes = 64u << 10;  // request line and headers; beyond: 431
  std::size_t max_body_bytes = 64u << 20;  // beyond: 413
  std::size_t max_requests_per_connection = 100;
  std::size_t max_connections = 512;  // beyond: new ones wait in the kernel's backlog
};

// For a route that waits long before it answers (a call waiting for its command, an event
// stream waiting for events): true when the client of the request this thread serves has closed
// or reset its connection, so that nobody will read the answer. A client that only shut its
// sending side counts as gone too. False outside a route that an HttpListener runs.
bool serving_client_gone();

// For a route whose answer goes on for long (an event stream): its writes wait for the client on
// this pool thread, bounded by `write_stall_bound` only, instead of being handed to the reading
// thread under `answer_bound`. No effect outside a route that an HttpListener runs.
void serving_streamed_answer();

class HttpListener {
 public:
  // `routes` must outlive the listener.
  HttpListener(HttpRoutes& routes, HttpLimits limits);
  ~HttpListener();  // stop(); the thread in run() must have returned
  HttpListener(const HttpListener&) = delete;
  HttpListener& operator=(const HttpListener&) = delete;

  // Listens on 127.0.0.1:port (0: any free port); returns the port.
  Result<int> bind(int port);
  // Accepts and reads on the calling thread until stop(); then closes every connection and ends
  // the pool (waiting a bounded time for answers in progress).
  void run();
  // Thread-safe and idempotent.
  void stop();

 private:
  struct Core;
  std::shared_ptr<Core> core_;
};

}  // namespace quelvora::platform
