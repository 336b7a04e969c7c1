// One diagnostic line for standard error, written with a single call when the statement that
// builds it ends, so that lines from threads working side by side never interleave.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>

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

// Tracing of the start-up steps is for whoever debugs the program, not for every start: it is
// written only while QUELVORA_DEBUG is set to something other than "" or "0".
inline bool debug_lines_wanted() {
  const char* value = std::getenv("QUELVORA_DEBUG");
  return value != nullptr && *value != '\0' && std::string_view(value) != "0";
}

inline void debug_line(const std::string& text) {
  if (debug_lines_wanted()) LogLine() << text << '\n';
}

}  // namespace quelvora
