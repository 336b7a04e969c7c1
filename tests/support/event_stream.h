// The host's event stream read through a raw socket, so a test sees exactly what reached the
// page's side of it.
#pragma once

#include <string>

namespace quelvora::test_support {

class EventStreamReader {
 public:
  // GET /events on 127.0.0.1:`port`; `extra_head` holds further header lines, each ending "\r\n".
  EventStreamReader(int port, const std::string& token, const std::string& extra_head = "");
  ~EventStreamReader();
  EventStreamReader(const EventStreamReader&) = delete;
  EventStreamReader& operator=(const EventStreamReader&) = delete;

  bool connected() const { return connected_; }
  bool has_unread_bytes() const;
  // Reads until `text` has arrived; false on a 30-second silence or the stream's end.
  bool read_until(const std::string& text);
  // Everything read so far, head included.
  const std::string& seen() const { return seen_; }

 private:
  int fd_ = -1;
  bool connected_ = false;
  std::string seen_;
};

}  // namespace quelvora::test_support
