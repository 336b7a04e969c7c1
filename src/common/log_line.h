// One diagnostic line for standard error, written with a single call when the statement that
// builds it ends, so that lines from threads working side by side never interleave.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>

namespace quelvora {

void write_log(const std::string& lines);

class LogLine {
 public:
  LogLine() = default;
  LogLine(const LogLine&) = delete;
  LogLine& operator=(const LogLine&) = delete;
  ~LogLine() { write_log(out_.str()); }

  template <class T>
  LogLine& operator<<(const T& value) {
    out_ << value;
    return *this;
  }

 private:
  std::ostringstream out_;
};

namespace detail {
inline thread_local std::string* held_lines = nullptr;
}  // namespace detail

// Lines that work logging one per item has gathered, in one call: the same bytes as a LogLine
// each, and they stay together. Held instead while a LogGroup lives on this thread.
inline void write_log(const std::string& lines) {
  if (lines.empty()) return;
  if (detail::held_lines != nullptr) {
    detail::held_lines->append(lines);
    return;
  }
  std::fwrite(lines.data(), 1, lines.size(), stderr);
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

// Holds every line this thread writes while it lives and writes them in one call when it goes,
// so that the lines of one piece of work (one file's extraction) stay together among those of
// threads working side by side. A group inside another adds to the outer one.
class LogGroup {
 public:
  LogGroup() {
    if (detail::held_lines == nullptr) detail::held_lines = &lines_;
  }
  LogGroup(const LogGroup&) = delete;
  LogGroup& operator=(const LogGroup&) = delete;
  ~LogGroup() {
    if (detail::held_lines != &lines_) return;
    detail::held_lines = nullptr;
    write_log(lines_);
  }

 private:
  std::string lines_;
};

// The lines this thread's LogGroup holds so far, taken out of it (empty without a group): the
// confined text reader sends them on to the app instead of writing them.
inline std::string take_held_lines() {
  if (detail::held_lines == nullptr) return {};
  return std::exchange(*detail::held_lines, std::string());
}

}  // namespace quelvora
