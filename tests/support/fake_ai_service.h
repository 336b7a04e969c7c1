// A stand-in for the AI service on loopback, for tests only: scripted replies per path, every
// request recorded, and by default replies that look like a real model's.
//
// Default replies (the script queue for the path is empty):
//   POST /v1/chat/completions
//     - JSON mode and a system prompt of the classification request: a classification object
//       ("category", "cluster", "cluster_type", "cluster_source", "confidence", "summary",
//       "entities") whose category follows the document's words: invoice/amount due -> invoice,
//       receipt/utility/billing -> bill, contract/agreement/hereby -> contract, tax/irs ->
//       tax_document, iban/opening balance -> bank_statement, payslip/salary -> payroll,
//       report/analysis -> report, proposal/quote -> proposal, resume/cv -> employee_record,
//       slides/agenda -> presentation, File Type image -> image, nothing -> other. A user
//       category of the allowed list whose name occurs in the text wins over the built-ins.
//     - JSON mode otherwise: an agent-like search action built from the first line of the
//       quoted request text that begins "User request: ".
//     - Without JSON mode: a short plain-text description (an image part gives a picture's).
//   POST /v1/embeddings: fake_embedding() of each input.
//   Anything else: 404 with an error body in the service's style.
//
// The executable `fake-ai-service` (tests/support/fake_ai_service_main.cpp, built into
// BUILD/tests/) serves the same on 127.0.0.1 and prints one line "FAKE_AI_SERVICE BASE_URL" on
// standard output once ready; it runs until SIGTERM or SIGINT. It also answers control endpoints
// beside the service (start(FakeAiOptions{.control_endpoints = true})):
//   POST /_fake/script     {"path": "/chat/completions", "status": 200, "body": "...",
//                           "content": "..." (instead of body: a chat reply holding it),
//                           "finish_reason": "stop", "content_type": "application/json",
//                           "delay_ms": 0, "stall_body": false, "abrupt_close": false}
//                          queues one reply (every key optional)
//   GET  /_fake/requests   [{"method", "path", "headers": {name: value}, "body"}, ...] in order
//   POST /_fake/clear      forgets the recorded requests and the queued replies
//   POST /_fake/embedding  {"text": "..."} -> {"embedding": [1,536 numbers]}
// tests/e2e/support/fake_ai.mjs starts it and wraps these endpoints for node tests.
#pragma once

#include <chrono>
#include <cstddef>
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
  bool stall_body = false;    // headers and half the body sent, then nothing (until the client
                              // goes away or the service stops)
  bool abrupt_close = false;  // the connection is closed without an answer
  // That many spaces sent before the body's last byte, made piece by piece as they are sent and
  // never held: a reply of any size (in a JSON body they are white space between tokens).
  std::size_t filler_bytes = 0;
};

struct FakeAiOptions {
  int port = 0;                    // 0: any free port
  bool control_endpoints = false;  // the /_fake/... endpoints above
};

class FakeAiService {
 public:
  // Binds 127.0.0.1 on a free port and serves on its own threads until destroyed.
  static std::unique_ptr<FakeAiService> start();
  // nullptr when the port cannot be bound.
  static std::unique_ptr<FakeAiService> start(const FakeAiOptions& options);
  virtual ~FakeAiService() = default;

  // "http://127.0.0.1:PORT/v1": what the client takes as its base address.
  virtual std::string base_url() const = 0;
  // Queues `reply` for the next request to `path` ("/chat/completions" or "/embeddings");
  // with the queue empty, the default model-like reply answers.
  virtual void script(const std::string& path, ScriptedReply reply) = 0;
  // A chat reply body whose first choice holds `content` (and `finish_reason`).
  static std::string chat_body(const std::string& content,
                               const std::string& finish_reason = "stop");
  // Every request so far, in the order they arrived (recorded before any scripted delay).
  virtual std::vector<RecordedRequest> requests() const = 0;
  // Forgets the recorded requests and the queued replies.
  virtual void clear() = 0;
};

// The default embedding the fake gives `text`: 1,536 numbers, the same for the same text, so that
// texts sharing words lie close together (words are hashed into dimensions, common English words
// left out, and the vector normalised to length 1).
std::vector<float> fake_embedding(const std::string& text);

// The classification object the fake answers for a classification request's messages.
std::string fake_classification(const std::string& system_prompt, const std::string& user_text);

}  // namespace quelvora::testing
