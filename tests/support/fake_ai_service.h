// A stand-in for the AI service on loopback, for tests only: scripted replies per path, every
// request recorded, and by default replies that look like a real model's.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quelvora::testing {

struct RecordedRequest {
  std::string method;
  std::string path;                            // e.g. "/v1/chat/completions"
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;                            // raw bytes as received
};

// One scripted answer. Unset fields give an ordinary 200 JSON reply.
struct ScriptedReply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::chrono::milliseconds delay_before_headers{0};
  bool stall_body = false;    // headers sent, then the body never completes (until stop)
  bool abrupt_close = false;  // the connection is closed without an answer
};

class FakeAiService {
 public:
  // Binds 127.0.0.1 on a free port and serves on its own threads until destroyed.
  static std::unique_ptr<FakeAiService> start();
  virtual ~FakeAiService() = default;

  // "http://127.0.0.1:PORT/v1": what the client takes as its base address.
  virtual std::string base_url() const = 0;
  // Queues `reply` for the next request to `path` ("/chat/completions" or "/embeddings");
  // with the queue empty, the default model-like reply answers.
  virtual void script(const std::string& path, ScriptedReply reply) = 0;
  // A chat reply body whose first choice holds `content` (and `finish_reason`).
  static std::string chat_body(const std::string& content,
                               const std::string& finish_reason = "stop");
  virtual std::vector<RecordedRequest> requests() const = 0;
  virtual void clear() = 0;
};

// The default embedding the fake gives `text`: 1,536 numbers, the same for the same text, so that
// texts sharing words lie close together.
std::vector<float> fake_embedding(const std::string& text);

}  // namespace quelvora::testing
