// The loopback test host: the embedded page and the CommandHandler over HTTP on 127.0.0.1, for
// browser and black-box tests. Endpoints:
//   GET /, GET /<asset>          the embedded front end (Host header checked, no token needed)
//   POST /ipc                    {"cmd": NAME, "args": {...}} -> 200 {"ok":true,"value":V} or
//                                {"ok":false,"error":"TEXT"}; header X-Quelvora-Token. A value
//                                made a piece at a time (the file list) is sent chunked as it
//                                is made; one that fails after its first piece is cut off
//   GET /events?token=TOKEN      server-sent events: `data: {"event":NAME,"payload":P}`
//   POST /test/dialog            {"paths": [...] | null} queues the next folder-picker answer
// A wrong or missing token, or a Host other than 127.0.0.1:PORT / localhost:PORT, gets 403;
// bodies above kMaxBodyBytes get 413. No CORS headers; nothing is launched on the desktop.
// Connections are read and served as platform/http_listener.h says: a request must arrive whole
// within 5 s, pipelined requests are answered in order, slow readers get whole answers, and
// nothing is compressed. A call or event stream whose client has gone away is let go within
// 100 ms: the command runs to its end, but its answer is dropped.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "common/result.h"
#include "platform/host.h"
#include "platform/outbox.h"

namespace quelvora::platform {

struct TestHostOptions {
  int port = 0;         // 0: any free port
  std::string version;  // the answer of "plugin:app|version"
  // How long a client may take to read an answer whole once it is ready; it is then dropped.
  std::chrono::milliseconds answer_bound{60000};
};

class TestHostServer {
 public:
  static constexpr std::size_t kMaxBodyBytes = 64u << 20;

  // `outbox` must outlive the server; the server becomes its drainer while run() runs.
  TestHostServer(TestHostOptions options, CommandHandler handler, Outbox& outbox);
  ~TestHostServer();  // stops, then joins its threads
  TestHostServer(const TestHostServer&) = delete;
  TestHostServer& operator=(const TestHostServer&) = delete;

  // Makes the token and binds 127.0.0.1; requests are accepted from here on and wait for run().
  Status start();
  // Runs the host loop on the calling thread (the thread that calls the CommandHandler and
  // delivers replies and events) until stop().
  void run();
  // Thread-safe and idempotent: run() returns soon after; waiting requests answer 503.
  void stop();

  int port() const;
  const std::string& token() const;
  std::string url() const;         // "http://127.0.0.1:PORT/?token=TOKEN"
  std::string ready_line() const;  // "QUELVORA_TEST_HOST " + url(), for standard output

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quelvora::platform
