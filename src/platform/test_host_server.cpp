/*
 * Lets a test drive the application's page from an ordinary browser over HTTP: it serves the
 * assets, runs page calls posted to /ipc and streams events from /events. HTTP threads parse
 * requests and post jobs; the thread inside run() carries out the jobs, then drains the outbox,
 * handing replies to the waiting requests and events to the open streams. Calls, streams and loop
 * signals are shared between these threads, each group under its own mutex. start() must succeed
 * before run() is of use, and stop() wakes every waiter so that the destructor can join the HTTP
 * thread.
 */
#include "platform/test_host_server.h"

#include <sys/random.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/assets.h"
#include "platform/host_bridge.h"
#include "platform/http_listener.h"

namespace quelvora::platform {

namespace {

using namespace std::chrono_literals;
using DialogAnswer = std::optional<std::vector<std::string>>;

constexpr auto kEventWriteBound = 2s;  // how long one stuck event stream may hold back replies
// Counted from the start of each wait in serve_events, so every event sent puts the next
// keep-alive off again.
constexpr auto kKeepAliveEvery = 15s;
constexpr auto kClientCheckEvery = 100ms;  // how soon a wait notices that its client went away
constexpr const char* kShuttingDown = "the test host is shutting down";
constexpr const char* kClientGone = "the client went away";

// Gives 32 lowercase hex characters made from 16 random bytes.
Result<std::string> random_token() {
  unsigned char bytes[16];
  std::size_t got = 0;
  // A short read continues where it stopped, and a call interrupted by a signal is tried again.
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return system_error("getrandom failed", errno);
    }
    got += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    // High half first: the byte 0x3f becomes "3f".
    token += kHex[b >> 4];
    token += kHex[b & 15];
  }
  return token;
}

// Compares all bytes even after a difference, so the time taken does not tell how much of the
// given text was right. Only a wrong length returns early.
bool same_secret(const std::string& given, const std::string& expected) {
  if (given.size() != expected.size()) return false;
  unsigned char diff = 0;
  // A bit once set in `diff` stays set: 'a' against 'c' is 0x61 ^ 0x63 = 0x02, and equal
  // characters later cannot clear it.
  for (std::size_t i = 0; i < given.size(); ++i) diff |= given[i] ^ expected[i];
  return diff == 0;
}

// The meeting point of one waiting /ipc request and the loop that answers it. Both hold it through
// a shared_ptr, so either may let go first. The other fields mean something only once `done` is
// true, and `pieces`, when set, is used instead of `data`.
struct PendingCall {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  bool ok = false;
  std::string data;
  AnswerPieces pieces;  // a value made as it is written
};

// One open /events connection. `pushed` counts the items ever queued and `written` those handed to
// the socket, so `pushed - written` is what is still queued or being written.
struct EventStream {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<std::string> queue;
  std::uint64_t pushed = 0;
  std::uint64_t written = 0;
  bool closed = false;
};

// Outlives the server: the outbox's waker may still hold it after the server is gone.
struct LoopSignal {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<std::function<void()>> jobs;
  // A flag is enough, not a count: several wakes before the loop looks lead to one drain, which
  // takes all messages.
  bool outbox_ready = false;
  bool stopping = false;
};

// The test's picker: each open takes the next answer the test queued; none queued is a cancel.
// Answers are queued on the HTTP threads and taken on the host loop.
class QueuedFrameworkCalls final : public FrameworkCalls {
 public:
  using FrameworkCalls::FrameworkCalls;

  void queue(DialogAnswer answer) {
    std::lock_guard lock(mutex_);
    answers_.push_back(std::move(answer));
  }

 private:
  void open_dialog_impl(const DialogOptions& options, Responder responder) override {
    // Stays empty when nothing is queued, the same value that a null "paths" from the test gives.
    DialogAnswer next;
    {
      std::lock_guard lock(mutex_);
      if (!answers_.empty()) {
        next = std::move(answers_.front());
        answers_.pop_front();
      }
    }
    // The lock is already released, so a test can queue more answers whatever the responder does.
    responder.ok(dialog_answer_json(next, options.multiple));
  }

  std::mutex mutex_;
  std::deque<DialogAnswer> answers_;
};

// A command that ran and failed is sent with status 200 and "ok" false; other statuses mean that
// the request itself was refused or given up.
void send_error(httplib::Response& res, int status, const std::string& text) {
  res.status = status;
  res.set_content("{\"ok\":false,\"error\":" + json_text(text) + "}", "application/json");
}

}  // namespace

// Where two locks are held together, calls_mutex or streams_mutex is taken first and the mutex of
// the single call or stream second. Code that holds the inner one must release it before taking
// the outer one, or two threads can block each other.
struct TestHostServer::Impl {
  Impl(TestHostOptions o, CommandHandler h, Outbox& box)
      : options(std::move(o)),
        handler(std::move(h)),
        outbox(box),
        framework_calls(options.version) {}

  void install_routes();
  bool host_allowed(const httplib::Request& req) const;
  void serve_asset(const httplib::Request& req, httplib::Response& res) const;
  void serve_ipc(const httplib::Request& req, httplib::Response& res);
  void serve_events(const httplib::Request& req, httplib::Response& res);
  void serve_dialog(const httplib::Request& req, httplib::Response& res);
  void write_pieces(AnswerPieces pieces, httplib::Response& res);
  void post_job(std::function<void()> job);
  void dispatch(std::uint64_t id, PageCall call);
  void drain_outbox();
  void broadcast(const std::string& event, const std::string& payload);
  void fulfil(std::uint64_t id, bool ok, std::string data, AnswerPieces pieces);
  void stop();
  void end_http_thread();

  TestHostOptions options;
  CommandHandler handler;
  Outbox& outbox;
  // Like `port`, set before the HTTP thread starts and only read afterwards, so it needs no lock.
  std::string token;
  int port = 0;
  // Declared before `listener`, which refers to it, so it is destroyed after it.
  HttpRoutes server;
  std::unique_ptr<HttpListener> listener;
  std::thread http_thread;
  std::shared_ptr<LoopSignal> loop = std::make_shared<LoopSignal>();
  std::atomic<bool> stopped{false};
  std::atomic<std::uint64_t> next_call_id{1};
  std::mutex calls_mutex;
  std::map<std::uint64_t, std::shared_ptr<PendingCall>> calls;
  std::mutex streams_mutex;
  std::vector<std::shared_ptr<EventStream>> streams;
  QueuedFrameworkCalls framework_calls;
};

bool TestHostServer::Impl::host_allowed(const httplib::Request& req) const {
  const std::string host = req.get_header_value("Host");
  const std::string suffix = ":" + std::to_string(port);
  return host == "127.0.0.1" + suffix || host == "localhost" + suffix;
}

void TestHostServer::Impl::install_routes() {
  server.set_payload_max_length(kMaxBodyBytes);
  // Runs before any route is looked up, so the host check covers every path, assets included.
  server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    if (host_allowed(req)) return httplib::Server::HandlerResponse::Unhandled;
    res.status = 403;
    res.set_content("forbidden", "text/plain");
    return httplib::Server::HandlerResponse::Handled;
  });
  server.Post("/ipc", [this](const auto& req, auto& res) { serve_ipc(req, res); });
  server.Post("/test/dialog", [this](const auto& req, auto& res) { serve_dialog(req, res); });
  server.Get("/events", [this](const auto& req, auto& res) { serve_events(req, res); });
  // Matches every path, so it must stay the last GET route: the first match wins, and placed
  // earlier it would swallow /events.
  server.Get(".*", [this](const auto& req, auto& res) { serve_asset(req, res); });
  server.set_exception_handler([](const auto&, auto& res, std::exception_ptr) {
    send_error(res, 500, "internal error in the test host");
  });
}

void TestHostServer::Impl::serve_asset(const httplib::Request& req, httplib::Response& res) const {
  auto asset = find_asset(req.path);
  res.set_header("Cache-Control", "no-store");
  res.set_header("X-Content-Type-Options", "nosniff");
  if (!asset) {
    res.status = 404;
    res.set_content("not found", "text/plain");
    return;
  }
  res.set_header("Content-Security-Policy", kContentSecurityPolicy);
  // The page's address carries the token; never hand it on.
  res.set_header("Referrer-Policy", "no-referrer");
  res.set_content(reinterpret_cast<const char*>(asset->data), asset->size,
                  std::string(asset->mime));
}

// Blocks its HTTP thread until the loop has the answer, the client leaves or the server stops.
void TestHostServer::Impl::serve_ipc(const httplib::Request& req, httplib::Response& res) {
  if (!same_secret(req.get_header_value("X-Quelvora-Token"), token)) {
    return send_error(res, 403, "forbidden");
  }
  auto call = parse_page_call(req.body);
  if (!call) return send_error(res, 400, call.error().message);
  const std::uint64_t id = next_call_id.fetch_add(1);
  auto pending = std::make_shared<PendingCall>();
  {
    // The entry must exist before the job is posted. Otherwise a quick reply would find no entry
    // in fulfil(), be dropped, and leave this request waiting.
    std::lock_guard lock(calls_mutex);
    calls.emplace(id, pending);
  }
  post_job([this, id, c = std::move(*call)]() mutable { dispatch(id, std::move(c)); });
  std::unique_lock lock(pending->mutex);
  bool client_gone = false;
  // wait_for gives false only when the time ran out with nothing to report. An answer after 250 ms
  // means two checks on the client, at about 100 and 200 ms, and then the wake-up.
  while (!pending->cv.wait_for(lock, kClientCheckEvery,
                               [&] { return pending->done || stopped.load(); })) {
    if ((client_gone = serving_client_gone())) break;
  }
  // Asks for the answer itself, not for the reason of waking, so an answer that arrived together
  // with a stop is still sent.
  if (!pending->done) {
    // The command goes on, but its answer is dropped when it comes, and this thread is free.
    lock.unlock();
    {
      // The call's own lock was released first, because stop() takes these two in the opposite
      // order. If fulfil() has already taken the entry out, it fills a PendingCall that nobody
      // reads, which its shared_ptr keeps valid.
      std::lock_guard calls_lock(calls_mutex);
      calls.erase(id);
    }
    if (client_gone) return send_error(res, 503, kClientGone);
    return send_error(res, 503, kShuttingDown);
  }
  if (!pending->ok) return send_error(res, 200, pending->data);
  if (pending->pieces) return write_pieces(std::move(pending->pieces), res);
  res.status = 200;
  // The value is written to the socket from the command's own buffer, between its wrapping:
  // an answer can be hundreds of megabytes.
  auto value = std::make_shared<std::string>(std::move(pending->data));
  static constexpr std::string_view kOpen = "{\"ok\":true,\"value\":", kClose = "}";
  // The exact body length, known up front: a 5-byte value gives 19 + 5 + 1 = 25.
  const std::size_t total = kOpen.size() + value->size() + kClose.size();
  res.set_content_provider(total, "application/json",
                           [value](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                             // May be called again with a later offset, so it finds its place
                             // among the three parts each time. With a 5-byte value and offset 21,
                             // the opening (0 to 18) is passed over, the value starts 2 bytes in,
                             // and the closing brace follows at 24.
                             const std::string_view pieces[] = {kOpen, *value, kClose};
                             std::size_t at = 0;
                             for (std::string_view piece : pieces) {
                               if (offset < at + piece.size()) {
                                 const std::size_t skip = offset > at ? offset - at : 0;
                                 if (!sink.write(piece.data() + skip, piece.size() - skip))
                                   return false;
                                 offset = at + piece.size();
                               }
                               at += piece.size();
                             }
                             return true;
                           });
}

// A value made as it is written, in chunks: it is never whole in memory. The first piece is made
// before the answer begins, so an error there is answered as any other; a later error cuts the
// answer off without its last chunk, so that no client takes it for whole.
void TestHostServer::Impl::write_pieces(AnswerPieces pieces, httplib::Response& res) {
  // Shared, because the provider below runs after this function has returned.
  auto first = std::make_shared<std::string>("{\"ok\":true,\"value\":");
  // `pieces` appends to the text it is given and tells whether more follows. For a value made as
  // "[1," and "2]", the first write carries the opening and "[1,", the second "2]" and the closing
  // brace.
  Result<bool> more = pieces(*first);
  if (!more) return send_error(res, 200, more.error().message);
  if (!*more) *first += "}";
  res.status = 200;
  serving_streamed_answer();  // the writes wait for the client here, however long the answer
  res.set_chunked_content_provider(
      "application/json", [first, more = *more, pieces = std::move(pieces)](
                              std::size_t, httplib::DataSink& sink) mutable {
        if (!sink.write(first->data(), first->size())) return false;
        std::string piece = std::move(*first);
        while (more) {
          piece.clear();
          Result<bool> next = pieces(piece);
          if (!next) {
            std::fprintf(stderr, "[TEST-HOST] a streamed answer failed: %s\n",
                         next.error().message.c_str());
            return false;
          }
          more = *next;
          if (!more) piece += "}";
          if (!sink.write(piece.data(), piece.size())) return false;
        }
        // Sends the last chunk, which marks the answer as complete.
        sink.done();
        return true;
      });
}

void TestHostServer::Impl::serve_dialog(const httplib::Request& req, httplib::Response& res) {
  if (!same_secret(req.get_header_value("X-Quelvora-Token"), token)) {
    return send_error(res, 403, "forbidden");
  }
  auto body = parse_request_json(req.body);
  if (!body) return send_error(res, 400, body.error().message);
  auto paths = body->is_object() ? body->find("paths") : body->end();
  if (!body->is_object() || paths == body->end()) {
    return send_error(res, 400, "expected {\"paths\": [...] | null}");
  }
  DialogAnswer answer;
  if (!paths->is_null()) {
    if (!paths->is_array()) return send_error(res, 400, "\"paths\" must be a list or null");
    // Makes an empty list differ from null: the first is an answer without paths, the second a
    // cancel.
    answer.emplace();
    for (const auto& p : *paths) {
      if (!p.is_string()) return send_error(res, 400, "every path must be a text");
      answer->push_back(p.get<std::string>());
    }
  }
  // Reached only when the whole body was valid, so a bad entry in the list queues nothing.
  framework_calls.queue(std::move(answer));
  res.status = 200;
  res.set_content("{\"ok\":true,\"value\":null}", "application/json");
}

void TestHostServer::Impl::serve_events(const httplib::Request& req, httplib::Response& res) {
  // The token comes in the address here, since a browser's EventSource cannot set request headers.
  if (!same_secret(req.get_param_value("token"), token)) return send_error(res, 403, "forbidden");
  auto stream = std::make_shared<EventStream>();
  stream->queue.push_back(": connected\n\n");  // lets the client see at once that it is live
  // Counts the greeting just queued. Without it `written` would run one ahead of `pushed`, and
  // broadcast() could stop waiting before its event was written.
  stream->pushed = 1;
  {
    std::lock_guard lock(streams_mutex);
    streams.push_back(stream);
  }
  res.set_header("Cache-Control", "no-store");
  serving_streamed_answer();  // it goes on for as long as the page is open
  res.set_chunked_content_provider(
      "text/event-stream",
      [this, stream](std::size_t, httplib::DataSink& sink) {
        // Each call of this provider writes one batch of events or one keep-alive; it is called
        // again until it returns false.
        std::unique_lock lock(stream->mutex);
        const auto keep_alive_at = std::chrono::steady_clock::now() + kKeepAliveEvery;
        bool ready = false;
        while (!(ready = stream->cv.wait_for(lock, kClientCheckEvery, [&] {
          return !stream->queue.empty() || stream->closed || stopped.load();
        }))) {
          // A page that went away stops receiving events at once, not at the next write.
          if (serving_client_gone()) return false;
          if (std::chrono::steady_clock::now() >= keep_alive_at) break;
        }
        if (stream->closed || stopped.load()) return false;
        // The wait ended through the keep-alive time, with nothing queued. A line that starts with
        // a colon is a comment in an event stream, and the page does not see it.
        if (!ready) {
          lock.unlock();
          return sink.write(": keep-alive\n\n", 14);
        }
        // Takes the whole queue so that the socket is written without the lock, and broadcast()
        // can add events meanwhile.
        std::deque<std::string> items = std::exchange(stream->queue, {});
        lock.unlock();
        for (const auto& item : items) {
          if (!sink.write(item.data(), item.size())) return false;
        }
        lock.lock();
        // Moves on only after the whole batch was written. After a failed write the count stays
        // behind, and the closing callback below releases a waiting broadcast() instead.
        stream->written += items.size();
        stream->cv.notify_all();
        return true;
      },
      [this, stream](bool) {
        {
          // Marks the stream closed first, so that a broadcast() waiting on it goes on at once.
          // This lock ends before streams_mutex is taken, as broadcast() nests them the other way
          // round.
          std::lock_guard lock(stream->mutex);
          stream->closed = true;
          stream->cv.notify_all();
        }
        std::lock_guard lock(streams_mutex);
        std::erase(streams, stream);
      });
}

// Called from HTTP threads. A job posted after the loop has stopped is not run; its request ends
// through `stopped`.
void TestHostServer::Impl::post_job(std::function<void()> job) {
  std::lock_guard lock(loop->mutex);
  loop->jobs.push_back(std::move(job));
  loop->cv.notify_one();
}

// Runs on the loop thread. Replies go through the outbox, not straight to fulfil(), so they keep
// their place among the events, and the responder may be used later from elsewhere. It points to
// the outbox, not to this object.
void TestHostServer::Impl::dispatch(std::uint64_t id, PageCall call) {
  Responder responder(
      [box = &outbox, id](bool ok, std::string data) { box->push_reply(id, ok, std::move(data)); },
      [box = &outbox, id](AnswerPieces pieces) {
        box->push_streamed_reply(id, std::move(pieces));
      });
  if (FrameworkCalls::handles(call.cmd)) return framework_calls.answer(call, std::move(responder));
  // An exception that left the job would leave run() too and end the loop for all other calls.
  try {
    handler(call.cmd, call.args_text, std::move(responder));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[TEST-HOST] the command handler threw: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "[TEST-HOST] the command handler threw\n");
  }
}

void TestHostServer::Impl::drain_outbox() {
  for (auto& message : outbox.take_all()) {
    if (message.kind == OutboxMessage::Kind::kEvent) {
      broadcast(message.event, message.data);
    } else {
      fulfil(message.call_id, message.ok, std::move(message.data), std::move(message.pieces));
    }
  }
}

// Writes the event to every open stream before the loop goes on, so a reply queued after the
// event never reaches the page first.
void TestHostServer::Impl::broadcast(const std::string& event, const std::string& payload) {
  std::string body = payload;
  // A raw line break would end the data line early. Parsing and writing the payload again in
  // compact form removes breaks between values; a payload that cannot be parsed is sent as null,
  // so the event itself still arrives.
  if (payload.find_first_of("\r\n") != std::string::npos) {
    auto parsed = parse_request_json(payload);  // one event must stay one line
    body = parsed ? compact_json(*parsed) : "null";
  }
  std::string line = "data: {\"event\":" + json_text(event) + ",\"payload\":" + body + "}\n\n";
  std::vector<std::pair<std::shared_ptr<EventStream>, std::uint64_t>> targets;
  {
    std::lock_guard lock(streams_mutex);
    for (auto& stream : streams) {
      std::lock_guard stream_lock(stream->mutex);
      if (stream->closed) continue;
      stream->queue.push_back(line);
      // Remembers which count means that this event is out: with 4 items pushed before, the target
      // is 5.
      targets.emplace_back(stream, ++stream->pushed);
      stream->cv.notify_all();
    }
  }
  // Waits without streams_mutex, so streams can open and close meanwhile. The bound holds for each
  // stream in turn: three stuck ones can take about 6 seconds.
  for (auto& [stream, target] : targets) {
    std::unique_lock lock(stream->mutex);
    stream->cv.wait_for(lock, kEventWriteBound, [&, t = target] {
      return stream->written >= t || stream->closed || stopped.load();
    });
  }
}

void TestHostServer::Impl::fulfil(std::uint64_t id, bool ok, std::string data,
                                  AnswerPieces pieces) {
  std::shared_ptr<PendingCall> pending;
  {
    std::lock_guard lock(calls_mutex);
    auto it = calls.find(id);
    if (it == calls.end()) return;  // its request already gave up (shutdown)
    // Taking the entry out of the map means a call is answered at most once; a second reply with
    // the same id finds nothing.
    pending = std::move(it->second);
    calls.erase(it);
  }
  std::lock_guard lock(pending->mutex);
  pending->done = true;
  pending->ok = ok;
  pending->data = std::move(data);
  pending->pieces = std::move(pieces);
  pending->cv.notify_all();
}

void TestHostServer::Impl::stop() {
  // Only the first call does the work. The flag is set before any wake-up, so every waiter that
  // wakes already sees it. Nothing is joined here.
  if (stopped.exchange(true)) return;
  {
    std::lock_guard lock(loop->mutex);
    loop->stopping = true;
    loop->cv.notify_all();
  }
  {
    std::lock_guard lock(calls_mutex);
    for (auto& [id, pending] : calls) {
      // Taking the waiter's own mutex before notifying matters: a request that has just checked
      // its condition is then surely asleep, and cannot miss the wake-up. `done` stays false, so
      // it answers 503.
      std::lock_guard call_lock(pending->mutex);
      pending->cv.notify_all();
    }
  }
  {
    std::lock_guard lock(streams_mutex);
    for (auto& stream : streams) {
      std::lock_guard stream_lock(stream->mutex);
      stream->cv.notify_all();
    }
  }
}

void TestHostServer::Impl::end_http_thread() {
  // The listener is missing when start() failed early or was not called. It is told to stop before
  // the join, which waits for its run() to return.
  if (listener) listener->stop();
  if (http_thread.joinable()) http_thread.join();
}

TestHostServer::TestHostServer(TestHostOptions options, CommandHandler handler, Outbox& outbox)
    : impl_(std::make_unique<Impl>(std::move(options), std::move(handler), outbox)) {}

// run() must have returned by now, as it uses impl_. Waiting requests are woken first, then the
// HTTP thread is joined while everything it uses still exists.
TestHostServer::~TestHostServer() {
  stop();
  impl_->end_http_thread();
  impl_->outbox.set_waker(nullptr);
}

Status TestHostServer::start() {
  auto token = random_token();
  if (!token) return token.error();
  impl_->token = std::move(*token);
  impl_->install_routes();
  HttpLimits limits;
  limits.max_body_bytes = kMaxBodyBytes;
  limits.answer_bound = impl_->options.answer_bound;
  impl_->listener = std::make_unique<HttpListener>(impl_->server, limits);
  auto port = impl_->listener->bind(impl_->options.port);
  if (!port) return port.error();
  // Must be known before the thread starts, because host_allowed() compares every request with it.
  // With a requested port of 0 only the bound value is usable.
  impl_->port = *port;
  try {
    impl_->http_thread = std::thread([impl = impl_.get()] { impl->listener->run(); });
  } catch (const std::system_error& e) {
    return make_error(std::string("could not start the http thread: ") + e.what());
  }
  // Assets can be served from here on, but calls to /ipc wait until run() is working.
  return {};
}

// Blocks the calling thread, on which the command handler is called, until stop(). If stop() came
// first, it returns without running a job.
void TestHostServer::run() {
  std::shared_ptr<LoopSignal> loop = impl_->loop;
  impl_->outbox.set_waker([loop] {
    std::lock_guard lock(loop->mutex);
    loop->outbox_ready = true;
    loop->cv.notify_one();
  });
  std::unique_lock lock(loop->mutex);
  while (!loop->stopping) {
    loop->cv.wait(lock,
                  [&] { return loop->stopping || loop->outbox_ready || !loop->jobs.empty(); });
    if (loop->stopping) break;
    // Jobs run without the lock: a handler that answers at once may trigger the waker, which takes
    // this same mutex.
    std::deque<std::function<void()>> jobs = std::exchange(loop->jobs, {});
    // Cleared before the drain, so a message that arrives during it sets the flag again and gets
    // another round.
    loop->outbox_ready = false;
    lock.unlock();
    for (auto& job : jobs) job();
    // Comes after the jobs, so that replies they gave at once go out in the same round.
    impl_->drain_outbox();
    lock.lock();
  }
  lock.unlock();
  impl_->outbox.set_waker(nullptr);
}

void TestHostServer::stop() { impl_->stop(); }

int TestHostServer::port() const { return impl_->port; }

const std::string& TestHostServer::token() const { return impl_->token; }

// Complete only after start() has succeeded; before that the port is 0 and the token empty.
std::string TestHostServer::url() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port) + "/?token=" + impl_->token;
}

std::string TestHostServer::ready_line() const { return "QUELVORA_TEST_HOST " + url(); }

}  // namespace quelvora::platform
