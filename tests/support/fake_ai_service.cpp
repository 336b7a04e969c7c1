// The fake AI service's server: cpp-httplib on 127.0.0.1, scripted replies and their faults, the
// request record and the control endpoints of the executable.
#include "fake_ai_service.h"

#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

namespace quelvora::testing {

namespace {

using nlohmann::json;

constexpr const char* kChatPath = "/chat/completions";
constexpr const char* kEmbeddingsPath = "/embeddings";
// The pause between two looks at the client's connection in wait(), and so roughly how late a
// departed client is noticed.
constexpr auto kPeerCheck = std::chrono::milliseconds(20);

// Bodies sent by a test may hold invalid UTF-8; it is replaced here, where a plain dump() would
// throw inside a handler.
std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

std::string error_body(const std::string& message, const std::string& type) {
  return dump(
      {{"error", {{"message", message}, {"type", type}, {"param", nullptr}, {"code", nullptr}}}});
}

// Other address families, such as Unix sockets, give -1, which never equals the port of a running
// server.
int port_of(const sockaddr_storage& addr) {
  if (addr.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(addr).sin_port);
  if (addr.ss_family == AF_INET6)
    return ntohs(reinterpret_cast<const sockaddr_in6&>(addr).sin6_port);
  return -1;
}

// httplib hands handlers no socket; the server's end of a connection is the descriptor whose
// local port is ours and whose peer port is the request's (-1: any peer).
int find_connection(int local_port, int remote_port, int from_fd = 0) {
  const long limit = std::min(::sysconf(_SC_OPEN_MAX), 65536L);
  for (int fd = from_fd; fd < limit; ++fd) {
    sockaddr_storage local{}, peer{};
    socklen_t n1 = sizeof local, n2 = sizeof peer;
    // Both calls fail on descriptors that are no sockets, and getpeername fails on the listening
    // socket, so neither kind is ever returned.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &n1) != 0) continue;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &n2) != 0) continue;
    if (port_of(local) == local_port && (remote_port < 0 || port_of(peer) == remote_port)) {
      return fd;
    }
  }
  return -1;
}

// Polls with a zero timeout, so it never blocks. POLLRDHUP also reports a client that has only
// closed its sending side. An unknown descriptor counts as still connected, which lets a delay run
// its full time.
bool peer_gone(int fd) {
  if (fd < 0) return false;
  pollfd p{fd, POLLRDHUP, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

constexpr const char* kFileLinesHeading = "\n\nCurrent indexed files context (recent files):\n";

// The text of a message's content: the string, or its text parts joined.
std::string content_text(const json& content, bool* has_image) {
  if (content.is_string()) return content.get<std::string>();
  std::string out;
  if (!content.is_array()) return out;
  for (const auto& part : content) {
    if (!part.is_object()) continue;
    // The flag is only ever set, never reset, so one variable can gather the answer over all
    // messages of a request.
    if (part.value("type", "") == "image_url" && has_image != nullptr) *has_image = true;
    if (part.contains("text") && part["text"].is_string()) out += part["text"].get<std::string>();
  }
  return out;
}

// The agent's user message quotes the page's request text ahead of its own file lines; the
// request is the first line of that quote that begins "User request: ".
std::string agent_action(const std::string& user_text) {
  // Cutting at the heading keeps a file line that happens to begin with "User request: " from
  // being taken for the request. Without the heading, find gives npos and the whole text stays.
  std::string quoted = user_text.substr(0, user_text.find(kFileLinesHeading));
  if (quoted.rfind("User query: ", 0) == 0) quoted.erase(0, 12);
  // Used when no line carries the label: the search query is then the entire message.
  std::string request = user_text;
  // On the last line `end` is the size of the text, so `start` becomes one more and the loop ends.
  // An empty last line is still compared, at a position that compare() allows.
  for (std::size_t start = 0; start <= quoted.size();) {
    std::size_t end = std::min(quoted.find('\n', start), quoted.size());
    if (quoted.compare(start, 14, "User request: ") == 0) {
      request = quoted.substr(start + 14, end - start - 14);
      break;
    }
    start = end + 1;
  }
  return dump({{"action_type", "search"},
               {"description", "Search the library for: " + request},
               {"search_query", request},
               {"apply_keyword_filter", false},
               {"file_operations", json::array()},
               {"filters", nullptr},
               {"response_text", "Here are the files that match your request."}});
}

// The model-like answer to a chat request body; {status, body}.
std::pair<int, std::string> default_chat(const std::string& raw) {
  // With exceptions turned off, malformed JSON gives a discarded value, which is answered with
  // status 400 like a body without messages.
  json request = json::parse(raw, nullptr, false);
  if (request.is_discarded() || !request.is_object() || !request.contains("messages") ||
      !request["messages"].is_array()) {
    return {400, error_body("We could not parse the JSON body of your request.",
                            "invalid_request_error")};
  }
  std::string system_prompt, user_text;
  bool has_image = false;
  // System messages are joined into one text and those of all other roles into another, without
  // separators. A message without content adds nothing.
  for (const auto& message : request["messages"]) {
    if (!message.is_object()) continue;
    const std::string text = content_text(message.value("content", json()), &has_image);
    (message.value("role", "") == "system" ? system_prompt : user_text) += text;
  }
  const bool json_mode = request.contains("response_format") &&
                         request["response_format"].is_object() &&
                         request["response_format"].value("type", "") == "json_object";
  std::string content;
  // The order of the tests matters: a classification request with a picture attached must get a
  // classification object, so JSON mode is looked at before has_image.
  if (json_mode && system_prompt.find("DOCUMENT CLASSIFICATION") != std::string::npos) {
    content = fake_classification(system_prompt, user_text);
  } else if (json_mode) {
    content = agent_action(user_text);
  } else if (has_image) {
    content =
        "A photographed or scanned page with printed text, a logo at the top and a table "
        "of figures below it.";
  } else {
    content = "This is a reply from the stand-in AI service.";
  }
  return {200, FakeAiService::chat_body(content)};
}

std::pair<int, std::string> default_embeddings(const std::string& raw) {
  json request = json::parse(raw, nullptr, false);
  if (request.is_discarded() || !request.is_object() || !request.contains("input")) {
    return {400, error_body("'input' is a required property", "invalid_request_error")};
  }
  // Accepts a single string or an array. Array items that are not strings are dropped, and the
  // indexes in the answer count only the strings kept.
  std::vector<std::string> inputs;
  if (request["input"].is_string()) {
    inputs.push_back(request["input"].get<std::string>());
  } else if (request["input"].is_array()) {
    for (const auto& item : request["input"]) {
      if (item.is_string()) inputs.push_back(item.get<std::string>());
    }
  }
  json data = json::array();
  std::size_t tokens = 0;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    data.push_back(
        {{"object", "embedding"}, {"index", i}, {"embedding", fake_embedding(inputs[i])}});
    // The same estimate as in chat_body: an 8-byte input counts as 3 tokens, an empty one as 1.
    tokens += inputs[i].size() / 4 + 1;
  }
  return {200, dump({{"object", "list"},
                     {"data", data},
                     {"model", request.value("model", "text-embedding-3-small")},
                     {"usage", {{"prompt_tokens", tokens}, {"total_tokens", tokens}}}})};
}

// Handlers run on httplib's worker threads while the test's thread queues replies and reads the
// record. Each request is recorded first, then answered by the next reply scripted for its path,
// or by a default answer when none is queued.
class FakeAiServiceImpl final : public FakeAiService {
 public:
  explicit FakeAiServiceImpl(const FakeAiOptions& options) {
    // Enough workers for several stalled replies at once.
    server_.new_task_queue = [] { return new httplib::ThreadPool(32); };
    // httplib takes the first pattern that matches in order of registration, so this one must come
    // before the catch-all below, which would answer these paths with 404.
    server_.Post(R"(/v1/(chat/completions|embeddings))",
                 [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); });
    server_.Post(R"(/v1/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      record(req);
      res.status = 404;
      res.set_content(error_body("Invalid URL (POST " + req.path + ")", "invalid_request_error"),
                      "application/json");
    });
    if (options.control_endpoints) add_control_endpoints();
    // As a real service answers: with Nagle on, a small answer waits for the delayed ACK.
    server_.set_tcp_nodelay(true);
    // Port 0 lets the system choose a free one. A failed bind leaves -1, and then no thread is
    // started and ok() is false.
    port_ = options.port == 0
                ? server_.bind_to_any_port("127.0.0.1")
                : (server_.bind_to_port("127.0.0.1", options.port) ? options.port : -1);
    if (port_ <= 0) return;
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // A stop() before the listen loop has begun would be lost, and the loop would never end.
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  ~FakeAiServiceImpl() override {
    {
      std::lock_guard lock(mutex_);
      // Set under the mutex, so a handler in wait() cannot test the flag and then fall asleep
      // between the change and the notification.
      stopping_ = true;
    }
    // Wakes stalled replies, which could otherwise hold their workers, and the join below, for up
    // to an hour.
    stop_cv_.notify_all();
    server_.stop();
    // After stop(), httplib's workers still wait out the keep-alive time of a connection its
    // client keeps open, and the client may well be the test that is destroying the service.
    for (int fd = port_ > 0 ? find_connection(port_, -1) : -1; fd >= 0;
         fd = find_connection(port_, -1, fd + 1)) {
      ::shutdown(fd, SHUT_RDWR);
    }
    // The thread was never started when the bind failed.
    if (thread_.joinable()) thread_.join();
  }

  bool ok() const { return port_ > 0; }

  std::string base_url() const override {
    return "http://127.0.0.1:" + std::to_string(port_) + "/v1";
  }

  // Replies queue up per path, given without "/v1", and each answers one request, oldest first.
  void script(const std::string& path, ScriptedReply reply) override {
    std::lock_guard lock(mutex_);
    scripts_[path].push_back(std::move(reply));
  }

  // Returns a copy, so the caller can go through it while workers add further requests.
  std::vector<RecordedRequest> requests() const override {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  // Drops the scripted replies that were not used as well as the record, so neither reaches the
  // next test case.
  void clear() override {
    std::lock_guard lock(mutex_);
    requests_.clear();
    scripts_.clear();
  }

 private:
  void record(const httplib::Request& req) {
    RecordedRequest r{req.method, req.path, {}, req.body};
    for (const auto& [name, value] : req.headers) {
      std::string key = name;
      for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // httplib adds the peer's and its own addresses as pseudo headers.
      if (key == "remote_addr" || key == "remote_port" || key == "local_addr" ||
          key == "local_port") {
        continue;
      }
      // Names are stored in lower case, so tests look them up that way. When a header is repeated,
      // the last value stays.
      r.headers[key] = value;
    }
    // The entry is built before the lock is taken, which keeps the time under the mutex short.
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(r));
  }

  std::optional<ScriptedReply> next_script(const std::string& path) {
    std::lock_guard lock(mutex_);
    auto it = scripts_.find(path);
    if (it == scripts_.end() || it->second.empty()) return std::nullopt;
    ScriptedReply reply = std::move(it->second.front());
    // Taking the reply and removing it under one lock keeps two parallel requests from getting the
    // same one.
    it->second.pop_front();
    return reply;
  }

  // Waits up to `limit`; false when the service stops or the client goes away first.
  bool wait(std::chrono::milliseconds limit, int fd) {
    const auto until = std::chrono::steady_clock::now() + limit;
    // wait_for gives the mutex up while it sleeps, so other requests are recorded and answered
    // during a stall.
    std::unique_lock lock(mutex_);
    while (!stopping_ && std::chrono::steady_clock::now() < until) {
      if (peer_gone(fd)) return false;
      // The sleep is cut to the time left: a limit of 50 ms is waited as about 20, 20 and 10 ms.
      stop_cv_.wait_for(lock, std::min<std::chrono::steady_clock::duration>(
                                  kPeerCheck, until - std::chrono::steady_clock::now()));
    }
    return !stopping_;
  }

  void serve(const httplib::Request& req, httplib::Response& res) {
    // Recorded before any fault is played, so a test also sees requests whose connection was then
    // dropped.
    record(req);
    const std::string path = req.path.substr(3);  // without "/v1"
    std::optional<ScriptedReply> reply = next_script(path);
    if (!reply) {
      auto [status, body] =
          path == kChatPath ? default_chat(req.body) : default_embeddings(req.body);
      res.status = status;
      res.set_content(body, "application/json");
      return;
    }
    const int fd = find_connection(port_, req.remote_port);
    // If the wait is broken off, the connection is shut down in both directions, so the answer
    // httplib would write after this return does not reach the client.
    if (reply->delay_before_headers.count() > 0 && !wait(reply->delay_before_headers, fd)) {
      if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
      return;
    }
    // Checked after the delay, so a script can combine both: silence first, then a closed
    // connection without a response.
    if (reply->abrupt_close) {
      if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
      return;
    }
    res.status = reply->status;
    if (reply->filler_bytes > 0) {
      serve_filled(res, std::move(*reply));
      return;
    }
    if (!reply->stall_body) {
      res.set_content(reply->body, reply->content_type);
      return;
    }
    // httplib calls the provider after this function has returned, so the body is held by a shared
    // pointer and captured by value.
    auto body = std::make_shared<std::string>(reply->body);
    // The announced length is 64 bytes more than the body, so the client goes on waiting for data
    // that never comes.
    res.set_content_provider(
        body->size() + 64, reply->content_type,
        [this, body, fd](std::size_t offset, std::size_t, httplib::DataSink& sink) {
          // Sends half of the body and then goes silent: of a 10-byte body, 5 bytes arrive while
          // 74 were announced. Returning false afterwards makes httplib give up the connection.
          if (offset == 0) sink.write(body->data(), body->size() / 2);
          wait(std::chrono::hours(1), fd);
          return false;
        });
  }

  // The body with its filler before the last byte, written in pieces of at most 64 KiB; the
  // writing ends when the client stops reading.
  static void serve_filled(httplib::Response& res, ScriptedReply reply) {
    auto body = std::make_shared<const std::string>(std::move(reply.body));
    // The filler goes before the last byte so that a JSON object still ends with its brace; the
    // spaces are plain whitespace to a parser. A 10-byte body with 100000 filler bytes is sent as
    // 9 bytes, 100000 spaces and 1 byte.
    const std::size_t head = body->empty() ? 0 : body->size() - 1;
    const std::size_t filler = reply.filler_bytes;
    res.set_content_provider(
        body->size() + filler, reply.content_type,
        [body, head, filler](std::size_t offset, std::size_t, httplib::DataSink& sink) {
          // One block of spaces serves all replies, so a huge filler needs no memory of its own.
          // The 100000 spaces above go out as 65536 and then 34464.
          static const std::string kSpaces(64 * 1024, ' ');
          if (offset < head) return sink.write(body->data() + offset, head - offset);
          if (offset < head + filler) {
            return sink.write(kSpaces.data(), std::min(kSpaces.size(), head + filler - offset));
          }
          return sink.write(body->data() + head, body->size() - head);
        });
  }

  void add_control_endpoints();

  httplib::Server server_;
  std::thread thread_;
  int port_ = -1;
  // Guards stopping_, scripts_ and requests_. It is mutable because requests() is const and must
  // lock it.
  mutable std::mutex mutex_;
  std::condition_variable stop_cv_;
  bool stopping_ = false;
  std::map<std::string, std::deque<ScriptedReply>> scripts_;
  std::vector<RecordedRequest> requests_;
};

// Offers script(), requests() and clear() over HTTP, for tests that run the service as a separate
// process. These calls are not recorded, so they do not show up among the requests under test.
void FakeAiServiceImpl::add_control_endpoints() {
  server_.Post("/_fake/script", [this](const httplib::Request& req, httplib::Response& res) {
    json j = json::parse(req.body, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
      res.status = 400;
      res.set_content(error_body("script: body is not a JSON object", "fake"), "application/json");
      return;
    }
    ScriptedReply reply;
    // Each missing field takes a default: "{}" queues an empty reply with status 200 for the chat
    // path.
    reply.status = j.value("status", 200);
    reply.content_type = j.value("content_type", std::string("application/json"));
    reply.delay_before_headers = std::chrono::milliseconds(j.value("delay_ms", 0));
    reply.stall_body = j.value("stall_body", false);
    reply.abrupt_close = j.value("abrupt_close", false);
    // "content" is wrapped into a full chat completion and takes precedence over "body", which is
    // sent exactly as given.
    if (j.contains("content") && j["content"].is_string()) {
      reply.body = chat_body(j["content"].get<std::string>(), j.value("finish_reason", "stop"));
    } else {
      reply.body = j.value("body", std::string());
    }
    script(j.value("path", std::string(kChatPath)), std::move(reply));
    res.set_content("{}", "application/json");
  });
  server_.Get("/_fake/requests", [this](const httplib::Request&, httplib::Response& res) {
    json out = json::array();
    for (const auto& r : requests()) {
      out.push_back(
          {{"method", r.method}, {"path", r.path}, {"headers", r.headers}, {"body", r.body}});
    }
    res.set_content(dump(out), "application/json");
  });
  server_.Post("/_fake/clear", [this](const httplib::Request&, httplib::Response& res) {
    clear();
    res.set_content("{}", "application/json");
  });
  // Gives the same vector as the embeddings path for the same text, without leaving an entry in
  // the record.
  server_.Post("/_fake/embedding", [](const httplib::Request& req, httplib::Response& res) {
    json j = json::parse(req.body, nullptr, false);
    // A discarded parse result is no object either, so malformed JSON is treated like an empty
    // text and gets the fixed unit vector.
    const std::string text = j.is_object() ? j.value("text", std::string()) : std::string();
    res.set_content(dump({{"embedding", fake_embedding(text)}}), "application/json");
  });
}

}  // namespace

std::unique_ptr<FakeAiService> FakeAiService::start() { return start(FakeAiOptions{}); }

std::unique_ptr<FakeAiService> FakeAiService::start(const FakeAiOptions& options) {
  auto service = std::make_unique<FakeAiServiceImpl>(options);
  // A null result means that the port could not be bound, for example because it is in use, so
  // callers must test for it.
  if (!service->ok()) return nullptr;
  return service;
}

}  // namespace quelvora::testing
