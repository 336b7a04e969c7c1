// The one HTTP client of every AI request: built once at start-up, shared by all tasks. It owns
// a libcurl share handle so that requests made from any thread reuse one connection pool.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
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

  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;
  ~HttpClient();

  long timeout_seconds() const { return timeout_seconds_; }
  const std::string& base_url() const { return base_url_; }

  // Applies the client's settings (time limit, shared connection pool, no signals) to a libcurl
  // easy handle owned by the caller; for the AI module's request code only.
  void prepare_easy(void* curl_easy) const;

 private:
  struct Shared;
  HttpClient(long timeout_seconds, std::string base_url, std::unique_ptr<Shared> shared);

  long timeout_seconds_;
  std::string base_url_;
  std::unique_ptr<Shared> shared_;
};

// The cancellation notification that a cancellable request waits on: a wake reaches the threads
// waiting at that moment and is not kept for later ones.
class CancelNotify {
 public:
  // Taken before waiting; a wake after the ticket ends the wait.
  uint64_t ticket() const;
  // True when woken after `ticket`, false when `timeout` passed first.
  bool wait_for(uint64_t ticket, std::chrono::milliseconds timeout) const;
  void notify_waiters();

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable woken_;
  uint64_t wakes_ = 0;
};

}  // namespace quelvora::ai
