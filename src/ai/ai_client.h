// The one road to the AI service: chat completions and embeddings, each one HTTPS request over
// the shared client. Failures come back as values whose message is the text the caller shows.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ai/http_client.h"
#include "common/result.h"
#include "json/node.h"

namespace quelvora::ai {

inline constexpr const char* kChatModel = "gpt-5-nano-2025-08-07";
inline constexpr const char* kEmbeddingModel = "text-embedding-3-small";
inline constexpr const char* kCancelledText = "AI request cancelled";

// One part of a message's content: a text part, or an image part holding a data URL.
struct ContentPart {
  enum class Kind { kText, kImageUrl };
  Kind kind = Kind::kText;
  std::string text;            // kText
  std::string url;             // kImageUrl
  std::string detail = "low";  // kImageUrl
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

// The JSON numbers among `items`, each read as a 64-bit float and narrowed to 32 bits, in order;
// other elements are skipped. A component that is not finite once narrowed (1e39, say) becomes
// 0.0, so no vector ever holds an infinity or a NaN.
std::vector<float> parse_embedding_vector(const std::vector<json::Node>& items);

// The request bodies exactly as sent: compact, keys in alphabetical order at every level.
std::string chat_request_body(const std::string& model, const std::vector<ChatMessage>& messages,
                              bool json_mode);
std::string embedding_request_body(const std::string& text);

// Refuses a key longer than kMaxApiKeyBytes or holding anything but visible ASCII (0x21 to
// 0x7E): what the service issues as keys. Anything else would reach the Authorization header
// raw (a line break splits it, a non-ASCII byte is sent as it is) or fail every request.
Status check_api_key(const std::string& api_key);
inline constexpr std::size_t kMaxApiKeyBytes = 512;
inline constexpr const char* kLongKeyText =
    "The API key is too long (more than 512 bytes); enter the key alone";
inline constexpr const char* kBadKeyText =
    "The API key contains spaces, control characters (such as a line break) or letters outside "
    "ASCII; enter it again without them";

// A reply text as a diagnostic line shows it: whole up to 64 KiB, else its first 64 KiB (cut on
// a character boundary) and " [... {n} more bytes left out]". Replies can be many megabytes.
inline constexpr std::size_t kLoggedReplyBytes = 64 * 1024;
// `unread_bytes`: bytes of the reply past the read bound, never kept (HttpPost::left_out_bytes).
std::string reply_excerpt(std::string_view reply, std::size_t unread_bytes = 0);

// `body` with every occurrence of `api_key` replaced by "***" (keys of 8 or more bytes).
std::string redact_key(std::string body, const std::string& api_key);

// The embedding of `text` (cut to 6,000 bytes on a character boundary). Never cancellable.
Result<std::vector<float>> create_embedding(const HttpClient& client, const std::string& api_key,
                                            const std::string& text);

}  // namespace quelvora::ai
