/*
 * Builds the JSON bodies for chat and embedding requests, posts them through HttpPost and turns
 * the reply into a ChatReply or a vector of floats. Both calls take the same path: the key is
 * checked before a post is made, a send or read error returns at once, and a status outside 200 to
 * 299 becomes an error with a redacted excerpt of the body, so just a successful body is parsed. A
 * chat call can also be cancelled, which is tested between its blocking steps. The functions keep
 * no state between calls.
 */
#include "ai/ai_client.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "common/log_line.h"
#include "json/writer.h"
#include "text/unicode.h"

namespace quelvora::ai {

namespace {

// Counted in bytes, not characters: text made of two-byte UTF-8 letters is cut after 3000 of them.
constexpr std::size_t kEmbeddingInputBytes = 6000;
constexpr std::size_t kLoggedBodyBytes = 500;
// A shorter key is left as it stands in the body. An empty key must never get past this bound: it
// matches at every position, so the loop in redact_key would insert stars without end.
constexpr std::size_t kMinRedactedKeyBytes = 8;

// The keys are put in alphabetical order by the order of these calls, which is what the header
// promises for the bodies. A new key has to be added at its sorted place.
void write_part(json::Writer& w, const ContentPart& part) {
  w.begin_object();
  if (part.kind == ContentPart::Kind::kText) {
    w.key("text").string(part.text);
    w.key("type").string("text");
  } else {
    w.key("image_url").begin_object();
    w.key("detail").string(part.detail);
    w.key("url").string(part.url);
    w.end_object();
    w.key("type").string("image_url");
  }
  w.end_object();
}

void write_message(json::Writer& w, const ChatMessage& message) {
  w.begin_object();
  w.key("content");
  // The variant has two alternatives, so when it holds no string the std::get below finds the
  // vector. Plain text goes out as a JSON string, parts as an array, even when there is just one
  // part.
  if (const auto* text = std::get_if<std::string>(&message.content)) {
    w.string(*text);
  } else {
    w.begin_array();
    for (const auto& part : std::get<std::vector<ContentPart>>(message.content))
      write_part(w, part);
    w.end_array();
  }
  w.key("role").string(message.role);
  w.end_object();
}

bool is_success(long status) { return status >= 200 && status <= 299; }

Error cancelled() { return make_error(kCancelledText); }

// A member reached through objects and a first array element; nullptr when anything on the way
// is missing or of another kind.
const json::Node* first_choice(const json::Node& root) {
  if (root.kind() != json::Kind::kObject) return nullptr;
  const json::Node* choices = root.find("choices");
  // The emptiness test has to come before front(), which is undefined on an empty vector.
  if (choices == nullptr || choices->kind() != json::Kind::kArray || choices->items().empty()) {
    return nullptr;
  }
  const json::Node& first = choices->items().front();
  return first.kind() == json::Kind::kObject ? &first : nullptr;
}

// A missing finish_reason is accepted and leaves the field empty, but missing text is an error.
// Content that is null or not a string ends in that error too, and the finish reason already read
// is dropped with it. An empty string counts as content and is returned as it is.
Result<ChatReply> read_chat_reply(const std::string& body) {
  auto root = json::parse(body);
  if (!root) return root.error();
  ChatReply reply;
  const json::Node* choice = first_choice(*root);
  if (choice != nullptr) {
    const json::Node* reason = choice->find("finish_reason");
    if (reason != nullptr && reason->kind() == json::Kind::kString)
      reply.finish_reason = reason->text();
  }
  const json::Node* message = choice != nullptr ? choice->find("message") : nullptr;
  const json::Node* content = message != nullptr && message->kind() == json::Kind::kObject
                                  ? message->find("content")
                                  : nullptr;
  if (content == nullptr || content->kind() != json::Kind::kString) {
    return make_error("No content in response");
  }
  reply.content = content->text();
  return reply;
}

}  // namespace

std::string chat_request_body(const std::string& model, const std::vector<ChatMessage>& messages,
                              bool json_mode) {
  std::string out;
  json::Writer w(out, json::Layout::kCompact);
  w.begin_object();
  w.key("max_completion_tokens").integer(8000);
  w.key("messages").begin_array();
  for (const auto& message : messages) write_message(w, message);
  w.end_array();
  w.key("model").string(model);
  // Without json_mode the key is left out altogether, not sent with a null or another type.
  if (json_mode) {
    w.key("response_format").begin_object();
    w.key("type").string("json_object");
    w.end_object();
  }
  w.end_object();
  return out;
}

std::string embedding_request_body(const std::string& text) {
  std::string out;
  json::Writer w(out, json::Layout::kCompact);
  w.begin_object();
  w.key("input").string(text::truncate_bytes(text, kEmbeddingInputBytes));
  w.key("model").string(kEmbeddingModel);
  w.end_object();
  return out;
}

Status check_api_key(const std::string& api_key) {
  if (api_key.size() > kMaxApiKeyBytes) return make_error(kLongKeyText);
  // An empty key passes, since all_of is true for an empty range. A caller that needs a key tests
  // for that itself, as classify_file does.
  const bool visible_ascii = std::all_of(api_key.begin(), api_key.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x21 && byte <= 0x7E;
  });
  if (!visible_ascii) return make_error(kBadKeyText);
  return Status();
}

std::string reply_excerpt(std::string_view reply, std::size_t unread_bytes) {
  return text::line_excerpt(reply, kLoggedReplyBytes, unread_bytes);
}

std::string redact_key(std::string body, const std::string& api_key) {
  if (api_key.size() < kMinRedactedKeyBytes) return body;
  std::size_t at = 0;
  // The search resumes after the inserted stars, so replaced text is not scanned again. A 20-byte
  // key found at offset 10 becomes bytes 10 to 12, and the next search starts at 13. The step of 3
  // is the length of the replacement, and the two must change together.
  while ((at = body.find(api_key, at)) != std::string::npos) {
    body.replace(at, api_key.size(), "***");
    at += 3;
  }
  return body;
}

std::vector<float> parse_embedding_vector(const std::vector<json::Node>& items) {
  std::vector<float> out;
  out.reserve(items.size());
  for (const auto& item : items) {
    // A skipped element shortens the vector and moves later values down: [0.5, "x", 1] gives two
    // floats, not three.
    if (!item.is_number()) continue;
    const float v = static_cast<float>(item.as_double());
    out.push_back(std::isfinite(v) ? v : 0.0f);
  }
  return out;
}

Result<ChatReply> chat_completion(const HttpClient& client, const std::string& api_key,
                                  const std::string& model, std::vector<ChatMessage> messages,
                                  bool json_mode, const std::optional<CancelWatch>& cancel) {
  std::string body = chat_request_body(model, messages, json_mode);
  LogLine() << "API KEY present: " << (api_key.empty() ? "false" : "true") << "\n";
  LogLine() << "AI REQUEST: model=" << model << ", messages=" << messages.size() << "\n";
  if (Status key = check_api_key(api_key); !key) return key.error();

  HttpPost post(client, client.base_url() + "/chat/completions", api_key, std::move(body));
  // False when there is no watch or no generation. Any difference counts as a cancel: with a
  // snapshot of 4, a counter at 5 or 6 both cancel the call. The lambda refers to the caller's
  // `cancel`, so it is valid only while this call runs.
  auto is_cancelled = [&cancel] {
    return cancel && cancel->generation &&
           cancel->generation->load(std::memory_order_seq_cst) != cancel->snapshot;
  };
  if (cancel) {
    // Hooked before the first test: a cancel that lands after it still wakes the wait.
    if (cancel->notify) post.watch(*cancel->notify, is_cancelled);
    // Catches a cancel that came before the hook was set, so that nothing is sent for it.
    if (is_cancelled()) return cancelled();
  }
  Status sent = post.send();
  // Tested before the send error, so a request cut short by a cancel reports kCancelledText and
  // not the transport's message. The test after read_text has the same order for the same reason.
  if (is_cancelled()) return cancelled();
  if (!sent) return sent.error();

  const std::string status = status_text(post.status());
  LogLine() << "AI HTTP STATUS: " << status << "\n";
  if (is_cancelled()) return cancelled();
  auto text = post.read_text();
  // The last test: a cancel that lands after it has no effect, and the reply is parsed and
  // returned.
  if (is_cancelled()) return cancelled();
  if (!text) return text.error();

  // The key is replaced before any cut. Cutting first could leave the front part of a key at the
  // end of the excerpt, where the search for the whole key no longer finds it.
  const std::string shown = redact_key(*text, api_key);
  LogLine() << "AI HTTP BODY: " << text::truncate_bytes(shown, kLoggedBodyBytes) << "\n";
  if (!is_success(post.status())) {
    // The error text reaches the page and the saved conversation: bounded like the log lines.
    return make_error("OpenAI API error: status=" + status +
                      " body=" + reply_excerpt(shown, post.left_out_bytes()));
  }
  // Parses the text as received, not the redacted copy, which serves the log and the error message
  // alone.
  return read_chat_reply(*text);
}

Result<std::vector<float>> create_embedding(const HttpClient& client, const std::string& api_key,
                                            const std::string& text) {
  if (Status key = check_api_key(api_key); !key) return key.error();
  HttpPost post(client, client.base_url() + "/embeddings", api_key, embedding_request_body(text));
  if (Status sent = post.send(); !sent) return sent.error();
  auto body = post.read_text();
  if (!body) return body.error();
  if (!is_success(post.status())) {
    // The body may be moved from here because this branch returns; the parse below still needs it
    // on the other path.
    return make_error("Embedding API error: " +
                      reply_excerpt(redact_key(std::move(*body), api_key), post.left_out_bytes()));
  }
  auto root = json::parse(*body);
  if (!root) return make_error("error decoding response body: " + root.error().message);
  const json::Node* data = root->kind() == json::Kind::kObject ? root->find("data") : nullptr;
  // The request carries one input, so just the first element of "data" is read. Each test guards
  // the next one, and any miss leaves nullptr, which ends in "No embedding in response".
  const json::Node* first = data != nullptr && data->kind() == json::Kind::kArray &&
                                    !data->items().empty() &&
                                    data->items().front().kind() == json::Kind::kObject
                                ? &data->items().front()
                                : nullptr;
  const json::Node* embedding = first != nullptr ? first->find("embedding") : nullptr;
  if (embedding == nullptr || embedding->kind() != json::Kind::kArray) {
    return make_error("No embedding in response");
  }
  return parse_embedding_vector(embedding->items());
}

}  // namespace quelvora::ai
