// The one road to the AI service: chat completions and embeddings, each one HTTPS request over
// the shared client. Failures come back as values whose message is the text the caller shows.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ai/http_client.h"
#include "common/result.h"

namespace quelvora::ai {

inline constexpr const char* kChatModel = "gpt-5-nano-2025-08-07";
inline constexpr const char* kEmbeddingModel = "text-embedding-3-small";
inline constexpr const char* kCancelledText = "AI request cancelled";

// One part of a message's content: a text part, or an image part holding a data URL.
struct ContentPart {
  enum class Kind { kText, kImageUrl };
  Kind kind = Kind::kText;
  std::string text;             // kText
  std::string url;              // kImageUrl
  std::string detail = "low";   // kImageUrl
};

struct ChatMessage {
  std::string role;  // "system" or "user"
  // The message text, or its parts in the caller's order.
  std::variant<std::string, std::vector<ContentPart>> content;
};

struct ChatReply {
  std::string content;
  std::optional<std::string> finish_reason;
};

// What makes a call cancellable: the call counts as cancelled once `generation` differs from
// `snapshot`; the cancel command raises the counter, then wakes `notify`'s waiters.
struct CancelWatch {
  std::shared_ptr<std::atomic<uint64_t>> generation;
  std::shared_ptr<CancelNotify> notify;
  uint64_t snapshot = 0;
};

Result<ChatReply> chat_completion(const HttpClient& client, const std::string& api_key,
                                  const std::string& model, std::vector<ChatMessage> messages,
                                  bool json_mode, const std::optional<CancelWatch>& cancel);

// The embedding of `text` (cut to 6,000 bytes on a character boundary). Never cancellable.
Result<std::vector<float>> create_embedding(const HttpClient& client, const std::string& api_key,
                                            const std::string& text);

}  // namespace quelvora::ai
