// The one HTTP client of every AI request: built once at start-up, shared by all tasks. It owns
// a libcurl share handle so that requests made from any thread reuse one connection pool.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "common/result.h"

namespace quelvora::ai {

class HttpClient {
 public:
  // The whole-request limit: connecting, sending and receiving headers and body together.
  static constexpr long kDefaultTimeoutSeconds = 60;
  // The root under which the service's operations ("/chat/completions", "/embeddings") lie.
  static constexpr const char* kDefaultBaseUrl = "https://api.openai.com/v1";

  // Initialises libcurl for the process on first use. Fails when libcurl cannot be initialised
  // or its share handle cannot be set up.
  static Result<std::shared_ptr<HttpClient>> create(long timeout_seconds = kDefaultTimeoutSeconds,
                                                    std::string base_url = kDefaultBaseUrl);
  // The same with the limit in milliseconds, for tests that cannot wait a whole second.
  static Result<std::shared_ptr<HttpClient>> create_with_timeout_ms(long timeout_ms,
                                                                    std::string base_url);

  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;
  ~HttpClient();

  long timeout_seconds() const { return timeout_ms_ / 1000; }
  long timeout_ms() const { return timeout_ms_; }
  const std::string& base_url() const { return base_url_; }

  // Applies the client's settings (time limit, shared connection pool, no signals, no
  // redirects, never verbose) to a libcurl easy handle owned by the caller; for the AI module's
  // request code only.
  void prepare_easy(void* curl_easy) const;

 private:
  struct Shared;
  HttpClient(long timeout_ms, std::string base_url, std::unique_ptr<Shared> shared);

  long timeout_ms_;
  std::string base_url_;
  std::unique_ptr<Shared> shared_;
};

// The cancellation notification that a cancellable request waits on: a wake reaches the threads
// waiting at that moment and is not kept for later ones.
class CancelNotify {
 public:
  // Keeps a wake-up hook registered while it lives; see subscribe().
  class Subscription {
   public:
    Subscription() = default;
    Subscription(Subscription&& other) noexcept;
    Subscription& operator=(Subscription&& other) noexcept;
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription();

   private:
    friend class CancelNotify;
    Subscription(const CancelNotify* owner, std::list<std::function<void()>>::iterator it)
        : owner_(owner), it_(it) {}
    void reset();

    const CancelNotify* owner_ = nullptr;
    std::list<std::function<void()>>::iterator it_;
  };

  // Taken before waiting; a wake after the ticket ends the wait.
  uint64_t ticket() const;
  // True when woken after `ticket`, false when `timeout` passed first.
  bool wait_for(uint64_t ticket, std::chrono::milliseconds timeout) const;
  // Calls `wake` from every notify_waiters() until the subscription ends. `wake` runs on the
  // notifying thread under the notification's lock: it must be quick and must not call back.
  // The notification must outlive the subscription.
  Subscription subscribe(std::function<void()> wake) const;
  void notify_waiters();

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable woken_;
  mutable std::list<std::function<void()>> hooks_;
  uint64_t wakes_ = 0;
};

// The longest reply body a request keeps: far above any answer of the service (8,000 completion
// tokens, one embedding), far below what would flood the app's memory.
inline constexpr std::size_t kMaxReplyBytes = 16 * 1024 * 1024;
inline constexpr const char* kReplyTooLongText =
    "error reading response body: the reply is longer than 16 MiB (16777216 bytes)";

// One POST over the shared client, driven on a libcurl multi handle of its own so that a wake-up
// from a CancelNotify ends its waits at once. Headers: "Authorization: Bearer KEY" and
// "Content-Type: application/json". The key must already have passed check_api_key.
class HttpPost {
 public:
  HttpPost(const HttpClient& client, const std::string& url, const std::string& api_key,
           std::string body);
  ~HttpPost();
  HttpPost(const HttpPost&) = delete;
  HttpPost& operator=(const HttpPost&) = delete;

  // From here on `notify` wakes this request's waits, and after every wake-up or poll `stop` is
  // asked; once it says true, the step in progress ends with the error "request abandoned".
  void watch(const CancelNotify& notify, std::function<bool()> stop);
  // Connects, writes the request and waits for the status line and headers.
  Status send();
  long status() const { return status_; }
  // Reads the rest of the body and decodes it with the declared charset (UTF-8 when none; bytes
  // that do not decode become U+FFFD). A success reply longer than kMaxReplyBytes ends the
  // transfer there with kReplyTooLongText; of any other reply the first kMaxReplyBytes are kept
  // and the rest is read to its end and only counted (left_out_bytes).
  Result<std::string> read_text();
  std::size_t left_out_bytes() const { return left_out_bytes_; }

 private:
  struct Handles;
  Status run_until(bool (HttpPost::*done)() const);
  bool headers_done() const { return headers_done_; }
  bool finished() const { return finished_; }
  Error failure(const char* what) const;
  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self);
  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self);

  std::unique_ptr<Handles> handles_;
  std::string url_;
  std::string request_body_;
  std::string response_body_;
  std::string content_type_;
  std::size_t left_out_bytes_ = 0;
  long status_ = 0;
  bool too_long_ = false;
  bool started_ = false;
  bool headers_done_ = false;
  bool finished_ = false;
  bool watched_ = false;
  int result_ = 0;  // CURLcode of the finished transfer
  std::function<bool()> stop_;
  CancelNotify::Subscription subscription_;
};

// "200 OK": the code and its standard reason phrase, or "<unknown status code>" after a code
// that has none.
std::string status_text(long code);

// `content_type`'s charset parameter (lower-cased, quotes removed), or "" when it has none.
std::string charset_of(const std::string& content_type);
// `bytes` decoded from `charset` to UTF-8; an unknown charset reads as UTF-8.
std::string decode_text(const std::string& bytes, const std::string& charset);

}  // namespace quelvora::ai
