/*
 * Sets up the shared libcurl state and implements the wake-up signal that ends waits early.
 * HttpClient::create initialises libcurl once, builds a share handle with its lock callbacks and
 * hands out a client, whose prepare_easy then puts the common settings on a request's easy handle.
 * CancelNotify keeps a wake counter and a list of hooks under one mutex: notify_waiters raises the
 * counter, runs the hooks and wakes the threads blocked in wait_for. A Subscription removes its
 * hook when it is destroyed or assigned over.
 */
#include "ai/http_client.h"

#include <curl/curl.h>

#include <array>
#include <mutex>
#include <string>

namespace quelvora::ai {

// The destructor body runs before the members are destroyed, so the mutexes still exist while
// curl_share_cleanup uses the lock callbacks.
struct HttpClient::Shared {
  CURLSH* handle = nullptr;
  // One mutex per kind of shared data; libcurl asks for them by curl_lock_data value.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  ~Shared() {
    if (handle != nullptr) curl_share_cleanup(handle);
  }
};

namespace {

// The user pointer is the locks array registered through CURLSHOPT_USERDATA. The access kind is
// ignored, so readers exclude each other too.
void lock_share(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<std::array<std::mutex, CURL_LOCK_DATA_LAST>*>(user)->at(data).lock();
}

void unlock_share(CURL*, curl_lock_data data, void* user) {
  static_cast<std::array<std::mutex, CURL_LOCK_DATA_LAST>*>(user)->at(data).unlock();
}

// curl_global_init is not thread-safe on every libcurl build, so it runs exactly once. There is
// no matching cleanup: worker threads may still use libcurl while the process ends.
CURLcode global_init_once() {
  static std::once_flag once;
  static CURLcode result = CURLE_OK;
  // A failed first attempt is remembered and returned to later callers; it is not tried again.
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return result;
}

Error share_error(const char* what, CURLSHcode code) {
  return make_error(std::string("failed to build the HTTP client: ") + what + ": " +
                    curl_share_strerror(code));
}

}  // namespace

HttpClient::HttpClient(long timeout_ms, std::string base_url, std::unique_ptr<Shared> shared)
    : timeout_ms_(timeout_ms), base_url_(std::move(base_url)), shared_(std::move(shared)) {}

HttpClient::~HttpClient() = default;

Result<std::shared_ptr<HttpClient>> HttpClient::create(long timeout_seconds, std::string base_url) {
  return create_with_timeout_ms(timeout_seconds * 1000L, std::move(base_url));
}

Result<std::shared_ptr<HttpClient>> HttpClient::create_with_timeout_ms(long timeout_ms,
                                                                       std::string base_url) {
  if (CURLcode rc = global_init_once(); rc != CURLE_OK) {
    return make_error(std::string("failed to initialise libcurl: ") + curl_easy_strerror(rc));
  }
  auto shared = std::make_unique<Shared>();
  shared->handle = curl_share_init();
  if (shared->handle == nullptr)
    return make_error("failed to build the HTTP client: out of memory");
  CURLSH* sh = shared->handle;
  CURLSHcode rc = curl_share_setopt(sh, CURLSHOPT_LOCKFUNC, lock_share);
  if (rc == CURLSHE_OK) rc = curl_share_setopt(sh, CURLSHOPT_UNLOCKFUNC, unlock_share);
  // libcurl keeps this address. It stays valid because Shared lives on the heap and only the
  // unique_ptr to it is moved into the client.
  if (rc == CURLSHE_OK) rc = curl_share_setopt(sh, CURLSHOPT_USERDATA, &shared->locks);
  if (rc != CURLSHE_OK) return share_error("share locks", rc);
  for (curl_lock_data data :
       {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION}) {
    rc = curl_share_setopt(sh, CURLSHOPT_SHARE, data);
    if (rc != CURLSHE_OK) return share_error("shared data", rc);
  }
  return std::shared_ptr<HttpClient>(
      new HttpClient(timeout_ms, std::move(base_url), std::move(shared)));
}

void HttpClient::prepare_easy(void* curl_easy) const {
  CURL* easy = static_cast<CURL*>(curl_easy);
  // The easy handle keeps using the share, so the client must outlive it.
  curl_easy_setopt(easy, CURLOPT_SHARE, shared_->handle);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, timeout_ms_);
  // Signals for DNS timeouts are not safe with several threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_VERBOSE, 0L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  // Proxies come from the usual environment variables (libcurl's default); the CA store is the
  // system's (libcurl's built-in default path on Debian), with peer and host checks on.
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
}

// ---- CancelNotify ----

CancelNotify::Subscription::Subscription(Subscription&& other) noexcept
    : owner_(other.owner_), it_(other.it_) {
  // Without an owner the moved-from object's destructor does nothing; otherwise both objects would
  // erase the same hook.
  other.owner_ = nullptr;
}

CancelNotify::Subscription& CancelNotify::Subscription::operator=(Subscription&& other) noexcept {
  if (this != &other) {
    reset();
    owner_ = other.owner_;
    it_ = other.it_;
    other.owner_ = nullptr;
  }
  return *this;
}

CancelNotify::Subscription::~Subscription() { reset(); }

void CancelNotify::Subscription::reset() {
  if (owner_ == nullptr) return;
  // Waits for a notify_waiters in progress, so the hook is neither running nor callable once reset
  // returns. A hook that ended its own subscription would deadlock here.
  std::lock_guard lock(owner_->mutex_);
  owner_->hooks_.erase(it_);
  owner_ = nullptr;
}

uint64_t CancelNotify::ticket() const {
  std::lock_guard lock(mutex_);
  return wakes_;
}

bool CancelNotify::wait_for(uint64_t ticket, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // Comparing counters keeps an early wake from being lost: with ticket 4, a wake before this call
  // makes wakes_ 5 and the wait returns true at once.
  return woken_.wait_for(lock, timeout, [&] { return wakes_ != ticket; });
}

CancelNotify::Subscription CancelNotify::subscribe(std::function<void()> wake) const {
  std::lock_guard lock(mutex_);
  hooks_.push_back(std::move(wake));
  // List iterators survive other insertions and removals, which lets a subscription erase exactly
  // its own hook.
  return Subscription(this, std::prev(hooks_.end()));
}

void CancelNotify::notify_waiters() {
  {
    std::lock_guard lock(mutex_);
    ++wakes_;
    for (const auto& wake : hooks_) wake();
  }
  woken_.notify_all();
}

}  // namespace quelvora::ai
