/*
 * Refuses every request but keeps its path under the mutex; requested() returns a copy, duplicates
 * included, in order.
 */
#include "platform/opener.h"

namespace quelvora::platform {

Status RefusingOpener::open(const std::string& path) {
  std::lock_guard lock(mutex_);
  requested_.push_back(path);
  return make_error(kOpenRefusedText);
}

std::vector<std::string> RefusingOpener::requested() const {
  std::lock_guard lock(mutex_);
  return requested_;
}

}  // namespace quelvora::platform
