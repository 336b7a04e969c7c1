// One POST on a multi handle of its own: the multi interface is what lets curl_multi_wakeup end a
// wait from another thread the moment a cancellation arrives.
#include <curl/curl.h>
#include <unicode/ucnv.h>

#include <algorithm>
#include <memory>
#include <string>

#include "ai/http_client.h"
#include "text/unicode.h"

namespace quelvora::ai {

// Frees in the order libcurl requires: the easy handle leaves the multi handle before either is
// cleaned up, and the header list goes last because the easy handle only points to it. A request
// that was never sent has added still false and skips the removal.
struct HttpPost::Handles {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  curl_slist* headers = nullptr;
  bool added = false;
  char error[CURL_ERROR_SIZE] = {};

  ~Handles() {
    if (added) curl_multi_remove_handle(multi, easy);
    if (multi != nullptr) curl_multi_cleanup(multi);
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (headers != nullptr) curl_slist_free_all(headers);
  }
};

namespace {

// How long one poll may wait when no notification can wake it early.
constexpr int kPollMs = 1000;
constexpr int kUnwatchedStopPollMs = 50;

}  // namespace

HttpPost::HttpPost(const HttpClient& client, const std::string& url, const std::string& api_key,
                   std::string body)
    : handles_(std::make_unique<Handles>()), url_(url), request_body_(std::move(body)) {
  Handles& h = *handles_;
  h.easy = curl_easy_init();
  h.multi = curl_multi_init();
  // A constructor has no return value for the error, so the null handle is left for send() to
  // report.
  if (h.easy == nullptr || h.multi == nullptr) return;
  client.prepare_easy(h.easy);
  h.headers = curl_slist_append(h.headers, ("Authorization: Bearer " + api_key).c_str());
  h.headers = curl_slist_append(h.headers, "Content-Type: application/json");
  // No "Expect: 100-continue" round trip for large bodies.
  h.headers = curl_slist_append(h.headers, "Expect:");
  curl_easy_setopt(h.easy, CURLOPT_URL, url_.c_str());
  curl_easy_setopt(h.easy, CURLOPT_POST, 1L);
  // libcurl keeps this pointer without copying the bytes, so request_body_ must not change until
  // the transfer is over. The size is set separately because libcurl would otherwise measure the
  // body only up to its first zero byte.
  curl_easy_setopt(h.easy, CURLOPT_POSTFIELDS, request_body_.data());
  curl_easy_setopt(h.easy, CURLOPT_POSTFIELDSIZE_LARGE,
                   static_cast<curl_off_t>(request_body_.size()));
  curl_easy_setopt(h.easy, CURLOPT_HTTPHEADER, h.headers);
  curl_easy_setopt(h.easy, CURLOPT_ERRORBUFFER, h.error);
  curl_easy_setopt(h.easy, CURLOPT_HEADERFUNCTION, &HttpPost::on_header);
  curl_easy_setopt(h.easy, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(h.easy, CURLOPT_WRITEFUNCTION, &HttpPost::on_body);
  curl_easy_setopt(h.easy, CURLOPT_WRITEDATA, this);
}

// Ending the subscription takes the notification's lock, so a wake-up running on another thread
// finishes first and cannot touch a freed multi handle.
HttpPost::~HttpPost() {
  // Unhook from the notification before the multi handle goes away.
  subscription_ = CancelNotify::Subscription();
}

void HttpPost::watch(const CancelNotify& notify, std::function<bool()> stop) {
  stop_ = std::move(stop);
  CURLM* multi = handles_->multi;
  if (multi == nullptr) return;
  // curl_multi_wakeup may be called from another thread. A wake-up that arrives between the stop
  // test and the poll is not lost: it makes the next curl_multi_poll return at once. If stop does
  // not yet say true by then, it is asked again only after another wake-up, network activity or
  // the poll timeout.
  subscription_ = notify.subscribe([multi] { curl_multi_wakeup(multi); });
  watched_ = true;
}

std::size_t HttpPost::on_header(char* data, std::size_t size, std::size_t count, void* self) {
  auto* post = static_cast<HttpPost*>(self);
  std::string line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (line.empty()) {
    // The blank line after a block of headers; informational (1xx) blocks are followed by more.
    long code = 0;
    curl_easy_getinfo(post->handles_->easy, CURLINFO_RESPONSE_CODE, &code);
    // A 103 block leaves headers_done_ false and send() keeps waiting; a 200 or a 404 ends the
    // wait.
    if (code >= 200) {
      post->status_ = code;
      post->headers_done_ = true;
    }
  } else if (line.size() > 13 && text::ascii_lower(line.substr(0, 13)) == "content-type:") {
    // The name is compared without case but the value is stored as sent; charset_of lowers it
    // later. A repeated header replaces the earlier value.
    post->content_type_ = std::string(text::trim_white_space(line.substr(13)));
  }
  return size * count;
}

std::size_t HttpPost::on_body(char* data, std::size_t size, std::size_t count, void* self) {
  auto* post = static_cast<HttpPost*>(self);
  const std::size_t n = size * count;
  // Cannot wrap around: no branch below lets response_body_ grow past kMaxReplyBytes.
  const std::size_t room = kMaxReplyBytes - post->response_body_.size();
  if (n <= room) {
    post->response_body_.append(data, n);
    return n;
  }
  // A success reply cut short is of no use, so its transfer ends here. An error reply is only
  // shown as an excerpt: it is read on (the client's time limit still bounds it) to say how
  // much was left out.
  if (post->status_ < 300) {
    post->too_long_ = true;
    return 0;  // anything but n makes libcurl end the transfer with CURLE_WRITE_ERROR
  }
  // With 100 bytes of room and a chunk of 300, 100 are kept and 200 counted; later chunks find
  // room 0 and are only counted. Returning the full n keeps the transfer going.
  post->response_body_.append(data, room);
  post->left_out_bytes_ += n - room;
  return n;
}

Error HttpPost::failure(const char* what) const {
  const auto code = static_cast<CURLcode>(result_);
  std::string detail = handles_->error[0] != '\0' ? handles_->error : curl_easy_strerror(code);
  return make_error(std::string(what) + detail);
}

// Drives the transfer until done holds or the transfer ends. Success here says nothing about the
// outcome: a failed transfer also returns an empty Status and leaves its code in result_ for
// send() or read_text() to judge.
Status HttpPost::run_until(bool (HttpPost::*done)() const) {
  CURLM* multi = handles_->multi;
  while (true) {
    // Tested before stop, so a reply that has already arrived complete is still delivered after a
    // cancellation. A short reply can finish during send(), and read_text() then returns from here
    // without further network work.
    if ((this->*done)() || finished_) return Status();
    if (stop_ && stop_()) return make_error("request abandoned");
    int running = 0;
    CURLMcode mc = curl_multi_perform(multi, &running);
    if (mc != CURLM_OK) return make_error(curl_multi_strerror(mc));
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg == CURLMSG_DONE) {
        finished_ = true;
        result_ = static_cast<int>(msg->data.result);
      }
    }
    // Without this second test a transfer that has just ended could sit in the poll for the whole
    // timeout.
    if ((this->*done)() || finished_) return Status();
    const int wait_ms = stop_ && !watched_ ? kUnwatchedStopPollMs : kPollMs;
    mc = curl_multi_poll(multi, nullptr, 0, wait_ms, nullptr);
    if (mc != CURLM_OK) return make_error(curl_multi_strerror(mc));
  }
}

Status HttpPost::send() {
  Handles& h = *handles_;
  if (h.easy == nullptr || h.multi == nullptr) {
    return make_error("error sending request for url (" + url_ + "): out of memory");
  }
  if (!started_) {
    if (CURLMcode mc = curl_multi_add_handle(h.multi, h.easy); mc != CURLM_OK) {
      return make_error("error sending request for url (" + url_ + "): " + curl_multi_strerror(mc));
    }
    h.added = true;
    started_ = true;
  }
  Status run = run_until(&HttpPost::headers_done);
  if (!run) return run;
  // The transfer ended without a final header block, for example because the connection failed.
  // When the headers did arrive, a later failure is left for read_text().
  if (!headers_done_) {
    if (result_ != CURLE_OK)
      return failure(("error sending request for url (" + url_ + "): ").c_str());
    curl_easy_getinfo(h.easy, CURLINFO_RESPONSE_CODE, &status_);
    headers_done_ = true;
  }
  return Status();
}

Result<std::string> HttpPost::read_text() {
  // With no handle added, no DONE message would come and the loop would not end by itself.
  if (!started_) return make_error("error reading response body: no request was sent");
  Status run = run_until(&HttpPost::finished);
  if (!run) return run.error();
  // Must precede the result_ test: on_body's deliberate stop also leaves CURLE_WRITE_ERROR there,
  // which would give a less exact message.
  if (too_long_) return make_error(kReplyTooLongText);
  if (result_ != CURLE_OK) return failure("error reading response body: ");
  return decode_text(response_body_, charset_of(content_type_));
}

std::string charset_of(const std::string& content_type) {
  const std::string lower = text::ascii_lower(content_type);
  std::size_t at = 0;
  while ((at = lower.find(';', at)) != std::string::npos) {
    ++at;
    std::size_t start = lower.find_first_not_of(" \t", at);
    if (start == std::string::npos) break;
    // The position already lies past this semicolon, so the search goes on with the next
    // parameter: text/html; a=b; Charset="UTF-8" skips a=b and gives utf-8.
    if (lower.compare(start, 8, "charset=") != 0) continue;
    std::string value = lower.substr(start + 8);
    value = value.substr(0, value.find(';'));
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    return value;
  }
  return "";
}

std::string decode_text(const std::string& bytes, const std::string& charset) {
  if (charset.empty() || charset == "utf-8" || charset == "utf8") {
    return text::to_valid_utf8_lossy(bytes);
  }
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, decltype(&ucnv_close)> conv(ucnv_open(charset.c_str(), &status),
                                                          &ucnv_close);
  if (U_FAILURE(status) || conv == nullptr) return text::to_valid_utf8_lossy(bytes);
  // Substitute U+FFFD for bytes that do not decode (ICU's default may pick U+001A).
  ucnv_setToUCallBack(conv.get(), UCNV_TO_U_CALLBACK_SUBSTITUTE, nullptr, nullptr, nullptr,
                      &status);
  // Two UTF-16 units per input byte plus two spare. Should a charset need more, the conversion
  // reports an overflow and the bytes are read as UTF-8 instead.
  std::u16string units(bytes.size() * 2 + 2, u'\0');
  // ICU functions do nothing when handed a failed status, so a failure to set the callback is
  // cleared and does not block the conversion.
  status = U_ZERO_ERROR;
  int32_t n = ucnv_toUChars(conv.get(), units.data(), static_cast<int32_t>(units.size()),
                            bytes.data(), static_cast<int32_t>(bytes.size()), &status);
  if (U_FAILURE(status)) return text::to_valid_utf8_lossy(bytes);
  std::string out;
  out.reserve(static_cast<std::size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    char32_t c = units[static_cast<std::size_t>(i)];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      // Joins a surrogate pair and steps past its second half: D83D DE00 gives 0x10000 + 0xF400 +
      // 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (units[static_cast<std::size_t>(++i)] - 0xDC00);
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    } else if (c == 0x1A && bytes.find('\x1a') == std::string::npos) {
      // Taken as a substitute only when the input has no 0x1A byte; if it has one, U+001A is kept
      // throughout, since the two cannot be told apart.
      c = 0xFFFD;
    }
    text::append_utf8(out, c);
  }
  return out;
}

std::string status_text(long code) {
  static constexpr struct {
    long code;
    const char* phrase;
  } kPhrases[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  // The scan is linear, so the order of entries does not matter; 404 gives "404 Not Found", while
  // 299 falls through to the unknown form.
  for (const auto& entry : kPhrases) {
    if (entry.code == code) return std::to_string(code) + " " + entry.phrase;
  }
  return std::to_string(code) + " <unknown status code>";
}

}  // namespace quelvora::ai
