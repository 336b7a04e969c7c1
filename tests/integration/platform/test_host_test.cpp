// The loopback test host, started in-process on a free port with a stub command handler.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "platform/assets.h"
#include "platform/task_runner.h"
#include "platform/test_host_server.h"
#include "support/event_stream.h"

namespace quelvora::platform {
namespace {

using nlohmann::json;
using test_support::EventStreamReader;

// Gives each test a running host. `serve` starts it and runs its loop on `loop_`; the host passes
// commands to `handle`, which either answers on `runner_` or parks the Responder in `held_` until
// a test uses it.
class TestHostTest : public ::testing::Test {
 protected:
  // Port 0 lets the system pick a free port, read back through `server_->port()`. The version is
  // what `plugin:app|version` must answer.
  void SetUp() override { serve(TestHostOptions{0, "9.8.7"}); }
  // The order matters: once the loop is joined, no new command arrives. The gate opens before the
  // runner shuts down, since a "slow" body still waiting on it has no other way to end.
  void TearDown() override {
    stop_serving();
    held_.clear();
    release_slow();
    runner_.shutdown();
  }

  // Stub bodies: run on the runner like real commands, so a blocked one holds only itself.
  void handle(const std::string& name, const std::string& args, Responder responder) {
    if (name == "hold") {  // answered only when the test says so, holding no thread meanwhile
      // `held_` is filled on the host's side and read by the test, which waits on `held_cv_` for
      // its size.
      std::lock_guard lock(held_mutex_);
      held_.push_back(std::move(responder));
      held_cv_.notify_all();
      return;
    }
    // The shared_ptr keeps this lambda copyable whatever Responder itself allows, and keeps the
    // Responder alive until the body has run.
    runner_.submit([this, name, args, r = std::make_shared<Responder>(std::move(responder))] {
      if (name == "echo") {
        r->ok(args);
      } else if (name == "fail") {
        r->fail("File not found");
      } else if (name == "emit") {
        // Both events are pushed before `ok`, which the test of event order relies on.
        outbox_.push_event("indexing_progress", R"({"current":1,"file":"/a","total":2})");
        outbox_.push_event("indexing_progress", R"({"current":2,"file":"/b","total":2})");
        r->ok("\"done\"");
      } else if (name == "slow") {
        // A promise can be set only once, so a test may send "slow" only once. Its waiters then
        // know the body is running, not just that the request was sent.
        slow_started_.set_value();
        slow_gate_.wait();
        r->ok("\"slow\"");
      } else {
        r->fail("Command " + name + " not found");
      }
    });
  }
  // Also used by tests that need other options. They must call `stop_serving` first, because
  // assigning to a `std::thread` that is still joinable ends the process.
  void serve(TestHostOptions options) {
    server_ = std::make_unique<TestHostServer>(
        std::move(options),
        [this](const std::string& n, const std::string& a, Responder r) {
          handle(n, a, std::move(r));
        },
        outbox_);
    // The start is checked before the loop gets its thread, so `port()` and `token()` can be used
    // as soon as this returns.
    ASSERT_TRUE(server_->start());
    loop_ = std::thread([this] { server_->run(); });
  }
  // `stop` makes `run` return, the join waits for that, and only then is the server destroyed.
  // Resetting it earlier would pull it from under its own loop.
  void stop_serving() {
    server_->stop();
    loop_.join();
    server_.reset();
  }
  // Tests call this and TearDown calls it again; the flag is needed because setting the promise
  // twice throws.
  void release_slow() {
    if (!released_) slow_release_.set_value();
    released_ = true;
  }

  // Each call makes a new client and so a new connection, which keeps requests independent of each
  // other.
  httplib::Client client() {
    httplib::Client c("127.0.0.1", server_->port());
    c.set_read_timeout(60, 0);
    // httplib's 5 s default fails a large upload on a loaded machine before the host has read it.
    c.set_write_timeout(60, 0);
    return c;
  }
  httplib::Headers token_header() { return {{"X-Quelvora-Token", server_->token()}}; }
  // The page's own calls, each answered within `bound` while the test keeps the host busy.
  void expect_calls_answered(int calls, std::chrono::seconds bound) {
    // The calls go one after another, and the time measured includes connecting, so a host too
    // busy to accept counts as slow too. A failed ASSERT here leaves only this helper, not the
    // test.
    for (int i = 0; i < calls; ++i) {
      const auto began = std::chrono::steady_clock::now();
      auto cl = client();
      cl.set_read_timeout(30, 0);
      auto res =
          cl.Post("/ipc", token_header(), R"({"cmd":"echo","args":{"n":7}})", "application/json");
      ASSERT_TRUE(res);
      EXPECT_EQ(json::parse(res->body)["value"]["n"], 7);
      EXPECT_LT(std::chrono::steady_clock::now() - began, bound);
    }
  }
  // Sends one call and gives back the parsed answer. A command that fails still comes with status
  // 200 and `"ok":false`, so only transport trouble fails here. With no answer the result is null,
  // and a body that is not JSON gives a discarded value instead of an exception.
  json ipc(const std::string& body) {
    auto res = client().Post("/ipc", token_header(), body, "application/json");
    EXPECT_TRUE(res);
    if (!res) return json();
    EXPECT_EQ(res->status, 200) << res->body;
    return json::parse(res->body, nullptr, false);
  }

  // The outbox and the runner are declared before `server_`, whose callback uses both, so they are
  // destroyed after it.
  Outbox outbox_;
  TaskRunner runner_;
  std::unique_ptr<TestHostServer> server_;
  std::thread loop_;
  std::promise<void> slow_started_;
  std::promise<void> slow_release_;
  // Built from `slow_release_`, so it has to be declared after it.
  std::shared_future<void> slow_gate_ = slow_release_.get_future().share();
  bool released_ = false;
  std::mutex held_mutex_;
  std::condition_variable held_cv_;
  // A parked Responder keeps its call unanswered until the test answers it or TearDown drops it.
  std::vector<Responder> held_;
};

TEST_F(TestHostTest, PrintsTheReadyLineWithALongToken) {
  // At least 32 hex digits, which is 128 bits or more.
  EXPECT_GE(server_->token().size(), 32u);
  EXPECT_EQ(server_->token().find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(server_->ready_line(),
            "QUELVORA_TEST_HOST http://127.0.0.1:" + std::to_string(server_->port()) +
                "/?token=" + server_->token());
}

TEST_F(TestHostTest, RefusesWrongTokensAndHosts) {
  const std::string port = std::to_string(server_->port());
  const std::string body = R"({"cmd":"echo","args":{}})";
  struct Case {
    const char* what;
    httplib::Headers headers;
    std::string method;
    std::string path;
    int status;
  };
  const Case cases[] = {
      {"ipc without token", {}, "POST", "/ipc", 403},
      {"ipc wrong token", {{"X-Quelvora-Token", "00"}}, "POST", "/ipc", 403},
      {"ipc token of the right length",
       {{"X-Quelvora-Token", std::string(32, '0')}},
       "POST",
       "/ipc",
       403},
      {"dialog without token", {}, "POST", "/test/dialog", 403},
      {"events wrong token", {}, "GET", "/events?token=abc", 403},
      {"events without token", {}, "GET", "/events", 403},
      {"foreign host", {{"Host", "evil.example:" + port}}, "GET", "/", 403},
      {"host without port", {{"Host", "127.0.0.1"}}, "GET", "/", 403},
      {"rebinding to other port", {{"Host", "localhost:1"}}, "GET", "/", 403},
      {"localhost", {{"Host", "localhost:" + port}}, "GET", "/", 200},
      {"loopback address", {}, "GET", "/index.html", 200},
      {"unknown asset", {}, "GET", "/missing.js", 404},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto cl = client();
    // Only POST requests carry the body; the GET cases differ in path and headers alone.
    auto res = c.method == "GET" ? cl.Get(c.path.c_str(), c.headers)
                                 : cl.Post(c.path.c_str(), c.headers, body, "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    // Without this header a browser does not let a page of another origin read the answer, so it
    // must be missing from accepted and refused requests alike.
    EXPECT_FALSE(res->has_header("Access-Control-Allow-Origin"));
  }
}

TEST_F(TestHostTest, ServesAssetsWithTheStrictPolicy) {
  auto res = client().Get("/");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(res->get_header_value("Content-Security-Policy"), kContentSecurityPolicy);
  EXPECT_EQ(res->get_header_value("Referrer-Policy"), "no-referrer");
  auto index = find_asset("/");
  ASSERT_TRUE(index);
  // Built from pointer and size, so the comparison covers every byte, even if the asset holds a
  // zero byte.
  EXPECT_EQ(res->body, std::string(reinterpret_cast<const char*>(index->data), index->size));
  auto bridge = client().Get("/bridge.js");
  ASSERT_TRUE(bridge);
  EXPECT_EQ(bridge->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
}

TEST_F(TestHostTest, RoundTripsCommandsAndFrameworkCalls) {
  struct Case {
    std::string body;
    std::string answer;
  };
  // Both sides are compared as parsed JSON, so spacing and key order do not count. A call without
  // `args` reaches the command as `{}`. The `plugin:` calls must be answered by the host itself:
  // passed on to `handle`, they would come back as "not found".
  const Case cases[] = {
      {R"({"cmd":"echo","args":{"fileId":5,"name":"é"}})",
       R"({"ok":true,"value":{"fileId":5,"name":"é"}})"},
      {R"({"cmd":"echo"})", R"({"ok":true,"value":{}})"},
      {R"({"cmd":"fail","args":{}})", R"({"ok":false,"error":"File not found"})"},
      {R"({"cmd":"cmd_nope","args":{}})", R"({"ok":false,"error":"Command cmd_nope not found"})"},
      {R"({"cmd":"plugin:app|version"})", R"({"ok":true,"value":"9.8.7"})"},
      {R"({"cmd":"plugin:event|unlisten","args":{"event":"x","eventId":3}})",
       R"({"ok":true,"value":null})"},
      {R"({"cmd":"plugin:event|listen","args":{"event":"bad name"}})",
       R"({"ok":false,"error":"invalid args `event` for command `listen`: Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`."})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(ipc(c.body), json::parse(c.answer));
  }
  // The id cannot be known beforehand, so only its type is checked.
  auto id = ipc(R"({"cmd":"plugin:event|listen","args":{"event":"indexing_progress",
                    "target":{"kind":"Any"},"handler":1}})");
  EXPECT_TRUE(id["ok"].get<bool>());
  EXPECT_TRUE(id["value"].is_number_integer());

  // A body that cannot be parsed is an HTTP error, 400, unlike a command that fails, which is
  // answered with 200.
  auto bad = client().Post("/ipc", token_header(), "{not json", "application/json");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 400);
  EXPECT_EQ(json::parse(bad->body)["ok"], false);
}

TEST_F(TestHostTest, DialogAnswersFromTheQueue) {
  // Queues the answer for one later dialog; each open takes one entry, oldest first.
  auto queue = [&](const std::string& body) {
    auto res = client().Post("/test/dialog", token_header(), body, "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
  };
  const std::string open_many =
      R"({"cmd":"plugin:dialog|open","args":{"options":{"directory":true,"multiple":true}}})";
  const std::string open_one = R"({"cmd":"plugin:dialog|open","args":{"options":{}}})";
  queue(R"({"paths":["/data/a","/data/b"]})");
  queue(R"({"paths":null})");
  queue(R"({"paths":["/data/c","/data/d"]})");
  EXPECT_EQ(ipc(open_many)["value"], json::parse(R"(["/data/a","/data/b"])"));
  EXPECT_TRUE(ipc(open_many)["value"].is_null());
  // Without `multiple` the answer is one string, not a list: the first of the two queued paths.
  // "/data/d" goes with its entry, as the next open finds the queue empty.
  EXPECT_EQ(ipc(open_one)["value"], "/data/c");
  EXPECT_TRUE(ipc(open_many)["value"].is_null());  // queue empty

  // A path must be a string; a number is refused.
  auto bad = client().Post("/test/dialog", token_header(), R"({"paths":[1]})", "application/json");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 400);
}

TEST_F(TestHostTest, EventsReachTheStreamBeforeTheReply) {
  EventStreamReader events(server_->port(), server_->token());
  ASSERT_TRUE(events.connected());
  // Waiting for this line makes sure the stream is set up before the events are pushed, or they
  // could be missed.
  ASSERT_TRUE(events.read_until(": connected"));
  EXPECT_NE(events.seen().find("Content-Type: text/event-stream"), std::string::npos);
  EXPECT_EQ(ipc(R"({"cmd":"emit"})")["value"], "done");
  // The host writes both events to the stream's socket before it answers the call.
  EXPECT_TRUE(events.has_unread_bytes());
  // The text stops after `current`, enough to tell the second event from the first. Once it has
  // arrived, the first must stand before it in what was seen.
  const std::string second = R"(data: {"event":"indexing_progress","payload":{"current":2,)";
  ASSERT_TRUE(events.read_until(second));
  const std::string first = R"(data: {"event":"indexing_progress","payload":{"current":1,)";
  auto first_at = events.seen().find(first);
  ASSERT_NE(first_at, std::string::npos);
  EXPECT_LT(first_at, events.seen().find(second));
}

TEST_F(TestHostTest, SlowCommandDoesNotHoldBackOthers) {
  // Sent from another thread, because the call does not return until the gate opens.
  auto slow = std::async(std::launch::async, [&] { return ipc(R"({"cmd":"slow"})"); });
  // Waits until the body is really blocked, so that the calls below overlap with it.
  slow_started_.get_future().wait();
  EXPECT_EQ(ipc(R"({"cmd":"echo","args":{"n":1}})")["value"]["n"], 1);
  EXPECT_EQ(ipc(R"({"cmd":"plugin:app|version"})")["value"], "9.8.7");
  // Has to come before `slow.get()`, which would otherwise wait for an answer that nothing
  // releases.
  release_slow();
  EXPECT_EQ(slow.get()["value"], "slow");
}

// A raw client socket, for what httplib's client cannot do: trickle bytes, read slowly, pipeline.
class RawSocket {
 public:
  // The buffer size is set before connecting, because TCP settles its window scaling during the
  // handshake; 0 keeps the system's default. A failed connect does not throw, so callers check
  // `connected()`.
  explicit RawSocket(int port, int receive_buffer = 0) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    if (receive_buffer > 0) {
      setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~RawSocket() { close(fd_); }
  bool connected() const { return connected_; }
  // One send may take only part of the text, hence the loop. MSG_NOSIGNAL turns writing to a
  // closed connection into a false result instead of a SIGPIPE that would end the test program.
  bool send_text(const std::string& text) {
    std::size_t sent = 0;
    while (sent < text.size()) {
      ssize_t n = send(fd_, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }
  // Up to `size` bytes; 0 when the server has closed, -1 on error or after `wait`.
  ssize_t receive(char* buf, std::size_t size, std::chrono::milliseconds wait) {
    pollfd p{fd_, POLLIN, 0};
    // A timeout gives 0 and a failure -1, and both are reported as -1. A connection closed by the
    // other side counts as readable, so recv then tells about it with 0.
    if (poll(&p, 1, static_cast<int>(wait.count())) != 1) return -1;
    ssize_t n = recv(fd_, buf, size, 0);
    // A server that closes with unread input resets the connection, which counts as closed as
    // well.
    return n < 0 && errno == ECONNRESET ? 0 : n;
  }
  // True when the server closes the connection before `until` (whatever it sent first).
  bool closed_before(std::chrono::steady_clock::time_point until) {
    char buf[4096];
    // Waits in steps of 100 ms; a step without data gives -1 and the loop goes on. Data is thrown
    // away, so an answer sent before the close does no harm.
    while (std::chrono::steady_clock::now() < until) {
      ssize_t n = receive(buf, sizeof buf, std::chrono::milliseconds(100));
      if (n == 0) return true;
    }
    return false;
  }
  // One answer with a Content-Length body, read in pieces of at most `piece` bytes, calling
  // `before_read(body bytes so far)` before each; the body is left empty when it ends short.
  struct Answer {
    // Stays 0 when the connection ended or fell silent before a whole head had come.
    int status = 0;
    std::string head;
    // The length the head declares, which is set even if the body then ends short.
    std::size_t length = 0;
    std::string body;
  };
  // Bytes read beyond this answer stay in `pending_` for the next call, which is what lets
  // pipelined answers be read one by one.
  Answer read_answer(std::size_t piece = 64 << 10,
                     const std::function<void(std::size_t)>& before_read = nullptr) {
    Answer answer;
    std::vector<char> buf(piece);
    // Only a fault waits this long: a sanitizer build on a loaded machine can take half a
    // minute to echo 12 MB.
    const auto patience = std::chrono::seconds(120);
    while (pending_.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = receive(buf.data(), buf.size(), patience);
      if (n <= 0) return answer;
      pending_.append(buf.data(), static_cast<std::size_t>(n));
    }
    // The 4 covers the blank line's `\r\n\r\n`, so the head is cut off whole and the body starts
    // at the front of `pending_`.
    const std::size_t head_end = pending_.find("\r\n\r\n") + 4;
    answer.head = pending_.substr(0, head_end);
    pending_.erase(0, head_end);
    // In "HTTP/1.1 200 OK" the status is the three characters from position 9.
    answer.status = std::atoi(answer.head.substr(9, 3).c_str());
    const auto at = answer.head.find("Content-Length: ");
    // An interim answer such as 100 has no length; it is returned with its status and an empty
    // body.
    if (at == std::string::npos) return answer;
    // 16 is the length of "Content-Length: ", so parsing starts at the first digit.
    answer.length = std::strtoull(answer.head.c_str() + at + 16, nullptr, 10);
    // Part of the body may have come with the head; the count given to `before_read` includes it.
    while (pending_.size() < answer.length) {
      if (before_read) before_read(pending_.size());
      ssize_t n = receive(buf.data(), buf.size(), patience);
      if (n <= 0) return answer;
      pending_.append(buf.data(), static_cast<std::size_t>(n));
    }
    answer.body = pending_.substr(0, answer.length);
    pending_.erase(0, answer.length);
    return answer;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  // Received but not yet returned: the rest of the current answer or the start of the next.
  std::string pending_;
};

// Builds a complete call in one string, so that tests can cut it, add headers or join several. The
// length counts bytes, and Host carries the port because the host refuses it otherwise.
std::string ipc_request(int port, const std::string& token, const std::string& body) {
  return "POST /ipc HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nX-Quelvora-Token: " + token +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

TEST_F(TestHostTest, SlowAndSilentClientsHoldNothingAndAreClosed) {
  const int port = server_->port();
  // Ends after one header line and not with a blank line, so the head is still open for a case to
  // add to.
  const std::string head = "POST /ipc HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                           "\r\nX-Quelvora-Token: " + server_->token() + "\r\n";
  struct Case {
    const char* what;
    std::string opening;  // sent at once
    bool trickles;        // then one more byte every 200 ms, never finishing the request
    int count;
  };
  // 80 trickling connections, more than the pool has threads, and some silent ones.
  const Case cases[] = {
      {"head trickled", "POST /ipc HTTP/1.1\r\nHost: 127.0.0", true, 40},
      {"body trickled", head + "Content-Length: 100000\r\n\r\n{", true, 40},
      {"silent after connecting", "", false, 10},
      {"silent keep-alive after an answer",
       ipc_request(port, server_->token(), R"({"cmd":"echo","args":{}})"), false, 10},
  };
  // Held by pointer so that a growing vector never copies a RawSocket, whose destructor closes its
  // descriptor.
  std::vector<std::unique_ptr<RawSocket>> sockets;
  // Runs parallel to `sockets`: entry i is the case that socket i belongs to.
  std::vector<const Case*> kinds;
  for (const auto& c : cases) {
    for (int i = 0; i < c.count; ++i) {
      sockets.push_back(std::make_unique<RawSocket>(port));
      ASSERT_TRUE(sockets.back()->connected());
      ASSERT_TRUE(c.opening.empty() || sockets.back()->send_text(c.opening));
      kinds.push_back(&c);
    }
  }
  std::atomic<bool> trickling{true};
  std::thread trickler([&] {
    while (trickling) {
      for (std::size_t i = 0; i < sockets.size(); ++i) {
        // The result is ignored on purpose, since the server is expected to close these sockets
        // while bytes are still being sent.
        if (kinds[i]->trickles) sockets[i]->send_text("x");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  });
  // Gives the host time to take in all 100 connections and the trickler time to begin.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // With all of them open, real calls are answered at once, not after the others are dropped.
  expect_calls_answered(3, std::chrono::seconds(4));
  // Every one of them is closed by the server within its bound (5 s), here given 20 s.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // All sockets share one deadline, so the checks together take about 20 s at most, not 20 s each.
  for (std::size_t i = 0; i < sockets.size(); ++i) {
    SCOPED_TRACE(kinds[i]->what);
    EXPECT_TRUE(sockets[i]->closed_before(until));
  }
  // Stopped only after the checks: the trickled bytes must not buy a connection more time.
  trickling = false;
  trickler.join();
}

// Clients without a token that ask for the style sheet many times over and take the answers a
// few KiB at a time hold no pool thread: the calls of the page are answered meanwhile.
TEST_F(TestHostTest, SlowReadersHoldNoThreadFromTheCalls) {
  const int port = server_->port();
  std::string requests;
  // More answers than the kernel's buffers on loopback hold.
  for (int i = 0; i < 200; ++i) {
    requests += "GET /styles.css HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  }
  std::vector<std::unique_ptr<RawSocket>> readers;
  // 70 readers with 200 requests each make 14000 answers, none of them needing a token.
  for (int i = 0; i < 70; ++i) {
    readers.push_back(std::make_unique<RawSocket>(port, 4096));
    ASSERT_TRUE(readers.back()->connected());
    ASSERT_TRUE(readers.back()->send_text(requests));
  }
  std::atomic<bool> reading{true};
  std::atomic<std::size_t> taken{0};
  std::thread slow([&] {
    char buf[4096];
    // Until the calls are done, and at least until a first answer came: on a loaded machine the
    // first pass can come before the host has written anything.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The second half keeps the thread going after the calls when nothing has been read yet, for
    // 60 s at most, so that the final check on `taken` does not depend on timing.
    while (reading || (taken == 0 && std::chrono::steady_clock::now() < give_up)) {
      for (auto& r : readers) {
        // Waits 1 ms per reader, so one pass takes at most about 4 KiB from each of them.
        const ssize_t n = r->receive(buf, sizeof buf, std::chrono::milliseconds(1));
        if (n > 0) taken += static_cast<std::size_t>(n);
      }
      // A pause of 5 s between passes, cut into steps of 100 ms so that the end of the test is
      // noticed soon.
      for (int i = 0; i < 50 && (reading || taken == 0); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    }
  });
  // Lets the answers pile up first, so the calls are made while the readers are already holding
  // theirs back.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  expect_calls_answered(5, std::chrono::seconds(10));
  reading = false;
  slow.join();
  EXPECT_GT(taken.load(), 0u);  // they were being answered, slowly
}

TEST_F(TestHostTest, SlowReaderGetsTheWholeAnswerWithinTheAnswerBound) {
  // About 12 MB back (more than the kernel buffers hold), taken 16 KB at a time through a small
  // receive buffer (2.3 s at least), with one pause on the way: the answer waits for its reader
  // until the answer bound has passed, and no longer.
  const std::string text(12u << 20, 'y');
  // The text is 12582912 bytes. At 16384 a read that is 768 reads, and with 3 ms before each they
  // take the 2.3 s named above.
  const std::string body = R"({"cmd":"echo","args":{"text":")" + text + "\"}}";
  const std::string expected = R"({"ok":true,"value":{"text":")" + text + "\"}}";
  const auto pause = std::chrono::milliseconds(1500);
  struct Case {
    const char* what;
    std::chrono::milliseconds bound;
    bool whole;
  };
  // The second bound is 1500 / 3 = 500 ms, so the single pause alone outlasts it.
  const Case cases[] = {
      {"the pause well within the bound", TestHostOptions{}.answer_bound, true},
      {"the pause past the bound", pause / 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Replaces the running host, because the bound is fixed when it is made. Port and token are
    // read again from the new one.
    stop_serving();
    serve(TestHostOptions{.port = 0, .version = "9.8.7", .answer_bound = c.bound});
    RawSocket reader(server_->port(), 16 << 10);
    ASSERT_TRUE(reader.connected());
    ASSERT_TRUE(reader.send_text(ipc_request(server_->port(), server_->token(), body)));
    bool paused = false;
    auto answer = reader.read_answer(16 << 10, [&](std::size_t got) {
      // Pauses once, after 4 MiB of the body, when the head has long arrived. That is why status
      // and length are right in the cut case too.
      if (!paused && got > (4u << 20)) {
        paused = true;
        std::this_thread::sleep_for(pause);
      }
      // Only the whole answer needs its reader slow; a cut one ends sooner so.
      if (c.whole) std::this_thread::sleep_for(std::chrono::milliseconds(3));
    });
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.length, expected.size());
    if (c.whole) {
      EXPECT_TRUE(paused);
      EXPECT_EQ(answer.body.size(), expected.size());
      // Compared inside EXPECT_TRUE so that a failure does not print 12 MB of text.
      EXPECT_TRUE(answer.body == expected);
    } else {
      // `read_answer` fills the body only when all of it came, so an empty one means that the host
      // closed early.
      EXPECT_TRUE(answer.body.empty()) << answer.body.size();
    }
  }
}

TEST_F(TestHostTest, PipelinedRequestsAreAnsweredInOrder) {
  const int port = server_->port();
  const std::string& token = server_->token();
  struct Case {
    const char* what;
    std::string requests;        // sent in one write
    std::vector<std::string> n;  // the "n" each answer echoes, in order
  };
  const std::string get_page =
      "GET /bridge.js HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  // An empty string in `n` stands for an answer whose content is not looked at: the asset is not
  // JSON, and the value of "emit" is a plain string without an "n".
  const Case cases[] = {
      {"two calls",
       ipc_request(port, token, R"({"cmd":"echo","args":{"n":"1"}})") +
           ipc_request(port, token, R"({"cmd":"echo","args":{"n":"2"}})"),
       {"1", "2"}},
      {"an asset between calls",
       ipc_request(port, token, R"({"cmd":"echo","args":{"n":"a"}})") + get_page +
           ipc_request(port, token, R"({"cmd":"echo","args":{"n":"b"}})"),
       {"a", "", "b"}},
      {"a slow call ahead of a quick one",
       ipc_request(port, token, R"({"cmd":"emit"})") +
           ipc_request(port, token, R"({"cmd":"echo","args":{"n":"after"}})"),
       {"", "after"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RawSocket socket(port);
    ASSERT_TRUE(socket.connected());
    ASSERT_TRUE(socket.send_text(c.requests));
    for (const auto& n : c.n) {
      // Answers carry no mark of their request, so order is all that ties them together; an "n" in
      // the wrong place shows a swap.
      auto answer = socket.read_answer();
      ASSERT_EQ(answer.status, 200) << answer.head;
      ASSERT_EQ(answer.body.size(), answer.length);
      if (!n.empty()) {
        EXPECT_EQ(json::parse(answer.body)["value"]["n"], n);
      }
    }
    // The connection stays open for more.
    ASSERT_TRUE(socket.send_text(ipc_request(port, token, R"({"cmd":"echo","args":{"n":"z"}})")));
    // Also shows that no stray bytes were left over between the earlier answers.
    EXPECT_EQ(json::parse(socket.read_answer().body)["value"]["n"], "z");
  }
}

TEST_F(TestHostTest, ToldToGoOnOnceAndRefusedRequestsClosed) {
  const int port = server_->port();
  const std::string body = R"({"cmd":"echo","args":{"n":"go"}})";
  {
    SCOPED_TRACE("Expect: 100-continue");
    RawSocket socket(port);
    ASSERT_TRUE(socket.connected());
    std::string request = ipc_request(port, server_->token(), body);
    // Puts the header right after the request line, the first place where one may stand.
    request.insert(request.find("\r\n") + 2, "Expect: 100-continue\r\n");
    // Sends the head alone. The host must answer 100 before it has seen any of the body.
    ASSERT_TRUE(socket.send_text(request.substr(0, request.size() - body.size())));
    EXPECT_EQ(socket.read_answer().status, 100);
    ASSERT_TRUE(socket.send_text(body));
    // The next answer must already be the final one; a second 100 would show up here as the wrong
    // status.
    auto answer = socket.read_answer();
    EXPECT_EQ(answer.status, 200) << answer.head;
    EXPECT_EQ(json::parse(answer.body)["value"]["n"], "go");
  }
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  struct Case {
    const char* what;
    std::string request;
    int status;
  };
  // None of these carries a token, so each is refused for its form before the token counts. The
  // first head never ends, and the last request sends a single byte, so the declared length alone
  // must be enough.
  const Case cases[] = {
      {"head too large", "GET / HTTP/1.1\r\n" + host + "X-Pad: " + std::string(100000, 'a'), 431},
      {"chunk size not hex",
       "POST /ipc HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\nzz\r\n", 400},
      {"declared body too large",
       "POST /ipc HTTP/1.1\r\n" + host + "Content-Length: 99999999999\r\n\r\n{", 413},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RawSocket socket(port);
    ASSERT_TRUE(socket.connected());
    ASSERT_TRUE(socket.send_text(c.request));
    auto answer = socket.read_answer();
    EXPECT_EQ(answer.status, c.status) << answer.head;
    EXPECT_NE(answer.head.find("Connection: close"), std::string::npos);
    // Where the next request would begin is unknown after such input, so the connection cannot be
    // used again.
    EXPECT_TRUE(socket.closed_before(std::chrono::steady_clock::now() + std::chrono::seconds(20)));
  }
}

TEST_F(TestHostTest, RefusesOversizedBodies) {
  // One byte over the limit, the smallest size that has to be refused.
  std::string huge(TestHostServer::kMaxBodyBytes + 1, ' ');
  auto res = client().Post("/ipc", token_header(), huge, "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 413);
  EXPECT_EQ(res->body, "The request body is larger than " +
                           std::to_string(TestHostServer::kMaxBodyBytes) + " bytes.\n");
  // A large body within the limit is read and answered.
  std::string big = R"({"cmd":"echo","args":{"text":")" + std::string(2u << 20, 'x') + "\"}}";
  auto ok = client().Post("/ipc", token_header(), big, "application/json");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  // Echoing swaps a 21-byte prefix for a 19-byte one and keeps the rest, so the answer is 2 bytes
  // shorter: 2097185 in, 2097183 out.
  EXPECT_EQ(ok->body.size(), big.size() - std::string(R"({"cmd":"echo","args":)").size() +
                                 std::string(R"({"ok":true,"value":)").size());
}

TEST_F(TestHostTest, NeverCompressesAnswersOrEvents) {
  const int port = server_->port();
  const std::string text(200000, 'a');  // compresses well, so a compressed answer would show
  // The header comes twice, in two spellings, so a host that looks at only one of them, or minds
  // the case, is caught as well.
  const std::string asks = "Accept-Encoding: br, gzip, deflate\r\naccept-encoding: gzip\r\n";
  std::string call =
      ipc_request(port, server_->token(), R"({"cmd":"echo","args":{"t":")" + text + "\"}}");
  call.insert(call.find("\r\n") + 2, asks);
  auto index = find_asset("/");
  ASSERT_TRUE(index);
  struct Case {
    const char* what;
    std::string request;
    std::string body;
  };
  const Case cases[] = {
      {"a call", call, R"({"ok":true,"value":{"t":")" + text + "\"}}"},
      {"the page",
       "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + asks + "\r\n",
       std::string(reinterpret_cast<const char*>(index->data), index->size)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A raw socket shows the bytes as they were sent, with no client library undoing a
    // compression.
    RawSocket socket(port);
    ASSERT_TRUE(socket.connected());
    ASSERT_TRUE(socket.send_text(c.request));
    auto answer = socket.read_answer();
    EXPECT_EQ(answer.status, 200) << answer.head;
    EXPECT_EQ(answer.head.find("Content-Encoding"), std::string::npos) << answer.head;
    EXPECT_TRUE(answer.body == c.body);
  }
  // The stream is asked for with the same headers, since it is answered apart from ordinary calls.
  EventStreamReader events(port, server_->token(), asks);
  ASSERT_TRUE(events.connected());
  ASSERT_TRUE(events.read_until(": connected"));
  EXPECT_EQ(ipc(R"({"cmd":"emit"})")["value"], "done");
  ASSERT_TRUE(events.read_until(R"(data: {"event":"indexing_progress","payload":{"current":2,)"));
  EXPECT_EQ(events.seen().find("Content-Encoding"), std::string::npos) << events.seen();
}

TEST_F(TestHostTest, LetsGoOfCallsWhoseClientWentAway) {
  // More abandoned calls than the host has threads to wait with: each must free its thread once
  // its client is gone, or the later ones and the next real call would never be served.
  const std::size_t abandoned = TaskRunner::kMaxWorkers + 8;
  const int port = server_->port();
  for (std::size_t i = 0; i < abandoned; ++i) {
    // Goes out of scope at the end of each round, which closes the connection with the request
    // sent and no answer read.
    RawSocket socket(port);
    ASSERT_TRUE(socket.connected());
    ASSERT_TRUE(socket.send_text(ipc_request(port, server_->token(), R"({"cmd":"hold"})")));
  }  // closed here, unanswered
  {
    // The wait lets go of the mutex, so `handle` can add to `held_` meanwhile. "hold" occupies no
    // runner thread, so the count may exceed the number of workers.
    std::unique_lock lock(held_mutex_);
    ASSERT_TRUE(held_cv_.wait_for(lock, std::chrono::seconds(60),
                                  [&] { return held_.size() == abandoned; }))
        << held_.size() << " of " << abandoned << " calls reached the commands";
  }
  // Made while all the abandoned calls are still unanswered, so it gets through only if none of
  // them keeps a thread.
  EXPECT_EQ(ipc(R"({"cmd":"echo","args":{"n":1}})")["value"]["n"], 1);
  // Their answers, when they come at last, go nowhere and hold nothing up.
  {
    std::lock_guard lock(held_mutex_);
    // `ok` takes JSON text, hence the quotes around the 1 MiB string.
    for (auto& r : held_) r.ok("\"" + std::string(1u << 20, 'z') + "\"");
  }
  EXPECT_EQ(ipc(R"({"cmd":"echo","args":{"n":2}})")["value"]["n"], 2);
}

TEST_F(TestHostTest, StopAnswersWaitingCalls) {
  // Posts directly and not through `ipc`, which expects status 200.
  auto slow = std::async(std::launch::async, [&] {
    return client().Post("/ipc", token_header(), R"({"cmd":"slow"})", "application/json");
  });
  slow_started_.get_future().wait();
  // The gate is still shut, so the 503 can only come from stopping. TearDown calls `stop` once
  // more and opens the gate after the server is gone, so a second stop and a late `ok` must both
  // do no harm.
  server_->stop();
  auto res = slow.get();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 503);
}

}  // namespace
}  // namespace quelvora::platform
