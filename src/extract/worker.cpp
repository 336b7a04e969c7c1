/*
 * Answers the app's requests inside the reader process, one at a time. `serve_requests` receives a
 * frame with a file descriptor, `serve` picks the parser by frame type, and the result goes back
 * as one frame or, for DOCX pictures, as a stream that pauses after each picture. Log lines held
 * during parsing are sent ahead of most answers. The serving functions return false when the
 * conversation cannot go on, which ends the process with status 1; a PDF or DOCX text that cannot
 * be read is an ordinary answer and leaves it running.
 */
#include "extract/worker.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "common/log_line.h"
#include "extract/docx_text.h"
#include "extract/file_bytes.h"
#include "extract/pdf_text.h"
#include "extract/png_date.h"
#include "extract/protocol.h"
#include "platform/paths.h"

namespace quelvora::extract {
namespace {

// What a hostile file could make a parser do, on demand of the tests.
void act_on_test_switch(int fd) {
  // Exactly 12 bytes are compared, so the shorter markers are padded with spaces: one after
  // "hang", two after "hog". Any other file goes on to its parser.
  const std::string head = read_at(fd, 0, 12);
  if (head == "QVTEST crash") ::raise(SIGSEGV);
  if (head == "QVTEST hang ") {
    for (;;) ::pause();
  }
  if (head == "QVTEST hog  ") {
    constexpr std::size_t kBlock = std::size_t{64} << 20;
    std::vector<void*> held;
    for (;;) {
      void* block = std::malloc(kBlock);
      // `malloc` does not call the new handler, so the exit status it would give is set here by
      // hand. Sixteen blocks of 64 MiB make up the default limit of 1 GiB.
      if (block == nullptr) ::_exit(kExitOutOfMemory);
      std::memset(block, 'x', kBlock);  // touched, so it counts as resident
      held.push_back(block);
    }
  }
}

// Lines the parsers wrote go first, so the app writes them where they belong.
bool send_lines(int socket) {
  // True when there is nothing to send; false only when sending failed.
  const std::string lines = take_held_lines();
  return lines.empty() || static_cast<bool>(send_frame(socket, Frame::kLog, lines));
}

// True once the failure is sent: the file could not be read, but the worker can serve the next
// one.
bool answer_failure(int socket, const Error& e) {
  return send_lines(socket) && static_cast<bool>(send_frame(socket, Frame::kFailed, e.message));
}

bool serve_pdf(int socket, int fd, std::string_view payload) {
  std::size_t pos = 0;
  std::uint32_t max_pages = 0;
  // A request too short for its page limit breaks the protocol, so it ends the conversation and
  // gets no failure answer.
  if (!get_u32(payload, pos, max_pages)) return false;
  Result<std::string> bytes = read_whole(fd);
  if (!bytes) return answer_failure(socket, bytes.error());
  Result<PdfPages> pages = read_pdf_pages(std::move(*bytes), max_pages);
  if (!pages) return answer_failure(socket, pages.error());
  std::string out;
  // The layout must match what the app's `pdf_pages` decodes: the page count first, then number,
  // length and text for each page read.
  put_u64(out, pages->page_count);
  for (const auto& [number, text] : pages->pages) {
    put_u32(out, static_cast<std::uint32_t>(number));
    put_u64(out, text.size());
    out += text;
  }
  return send_lines(socket) && static_cast<bool>(send_frame(socket, Frame::kPdfPagesOk, out));
}

bool serve_docx_body(int socket, int fd) {
  Result<DocxBodyText> body = docx_body_text(fd);
  if (!body) return answer_failure(socket, body.error());
  std::string out;
  put_u64(out, body->paragraphs);
  put_u64(out, body->text_bytes);
  out += body->text_start;
  return send_lines(socket) && static_cast<bool>(send_frame(socket, Frame::kDocxBodyOk, out));
}

// Streams each picture to the app and waits for its word before the next.
class SocketSink final : public MediaSink {
 public:
  explicit SocketSink(int socket) : socket_(socket) {}
  Status begin(std::string_view extension) override {
    if (!send_lines(socket_)) return make_error("the app is gone");
    return send_frame(socket_, Frame::kMediaBegin, extension);
  }
  Status write(std::string_view bytes) override {
    return send_frame(socket_, Frame::kMediaData, bytes);
  }
  // Blocks until the app has replied. Any frame other than kMediaNext counts as a request to stop.
  Result<bool> end(bool whole) override {
    if (!send_lines(socket_)) return make_error("the app is gone");
    if (Status s = send_frame(socket_, Frame::kMediaEnd, whole ? "1" : "0"); !s) return s.error();
    Result<ReceivedFrame> answer = receive_frame(socket_);
    if (!answer) return answer.error();
    return answer->type == Frame::kMediaNext;
  }

 private:
  int socket_;
};

bool serve_docx_media(int socket, int fd) {
  SocketSink sink(socket);
  // No kFailed here, as the app does not expect one during a picture stream. It sees the socket
  // close and reports the exit status.
  if (Status s = docx_media_entries(fd, sink); !s) return false;
  return send_lines(socket) && static_cast<bool>(send_frame(socket, Frame::kDone, {}));
}

// The parser fetches the byte ranges it needs through the callback, so the file is not loaded
// whole.
bool serve_png_date(int socket, int fd) {
  std::optional<std::string> date = png_exif_date_time(
      [fd](std::uint64_t offset, std::size_t count) { return read_at(fd, offset, count); });
  if (!date) return static_cast<bool>(send_frame(socket, Frame::kDone, {}));
  return static_cast<bool>(send_frame(socket, Frame::kText, *date));
}

// False when the conversation cannot go on (the app is gone, or spoke out of turn).
bool serve(const WorkerOptions& options, ReceivedFrame& request) {
  const int fd = request.fd.get();
  // Also turns away a kMediaNext or kMediaStop that arrives outside a picture stream, since those
  // carry no descriptor.
  if (fd < 0) return false;
  if (options.test_switches) act_on_test_switch(fd);
  switch (request.type) {
    case Frame::kPdfPages:
      return serve_pdf(options.socket, fd, request.payload);
    case Frame::kDocxBody:
      return serve_docx_body(options.socket, fd);
    case Frame::kDocxMedia:
      return serve_docx_media(options.socket, fd);
    case Frame::kPngDate:
      return serve_png_date(options.socket, fd);
    default:
      return false;
  }
}

}  // namespace

int serve_requests(const WorkerOptions& options) {
  for (;;) {
    Result<ReceivedFrame> request = receive_frame(options.socket);
    // The app closing its end between requests is the normal finish, with status 0; a malformed
    // frame gives 1.
    if (!request) return request.error().kind == Error::Kind::kNotFound ? 0 : 1;
    // The parsers' lines are held and sent with the answer, never written here.
    LogGroup lines;
    // The result is kept so that lines no answer carried are discarded before returning or going
    // on; they must not turn up in the next file's answer.
    const bool ok = serve(options, *request);
    (void)take_held_lines();
    if (!ok) return 1;
  }
}

}  // namespace quelvora::extract
