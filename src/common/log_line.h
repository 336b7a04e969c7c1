// One diagnostic line for standard error, written with a single call when the statement that
// builds it ends, so that lines from threads working side by side never interleave.
#pragma once

#include <cstdio>
#include <sstream>
#include <string>

namespace quelvora {

class LogLine {
 public:
  LogLine() = default;
  LogLine(const LogLine&) = delete;
  LogLine& operator=(const LogLine&) = delete;
  ~LogLine() {
    const std::string text = out_.str();
    std::fwrite(text.data(), 1, text.size(), stderr);
  }

  template <class T>
  LogLine& operator<<(const T& value) {
    out_ << value;
    return *this;
  }

 private:
  std::ostringstream out_;
};

// Lines that work logging one per item has gathered, in one call: the same bytes as a LogLine
// each, and they stay together.
inline void write_log(const std::string& lines) {
  if (!lines.empty()) std::fwrite(lines.data(), 1, lines.size(), stderr);
}

}  // namespace quelvora
