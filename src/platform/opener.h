// Handing a file or folder to the desktop's default application. The window's host opens through
// GIO (gtk_opener.h); every other host uses the refusing opener, so tests never launch anything.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/result.h"

namespace quelvora::platform {

class Opener {
 public:
  virtual ~Opener() = default;
  // Opens `path` exactly as given, as one argument that no shell reads; the system's error text
  // when no application can be started for it. Callable from any thread.
  virtual Status open(const std::string& path) = 0;
};

inline constexpr const char* kOpenRefusedText = "Opening files is not available in this host";

// Launches nothing: records every path asked for and answers kOpenRefusedText.
class RefusingOpener final : public Opener {
 public:
  Status open(const std::string& path) override;
  std::vector<std::string> requested() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> requested_;
};

}  // namespace quelvora::platform
