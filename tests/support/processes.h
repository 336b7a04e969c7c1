// Looking at processes from tests: whether one has ended, a pid that runs no more, the processes
// below one, and the inherited environment with some entries replaced.
#pragma once

#include <sys/types.h>

#include <set>
#include <string>
#include <vector>

namespace quelvora::test_support {

// True once `pid` is gone or only a zombie waiting for whoever adopted it.
bool is_gone(pid_t pid);

// A pid that no longer runs (a child that has ended and been reaped).
pid_t dead_pid();

// Every process below `root` now.
std::set<pid_t> descendants(pid_t root);

// `entries` ("KEY=value") followed by the inherited environment's other entries.
std::vector<std::string> environment_with(const std::vector<std::string>& entries);

}  // namespace quelvora::test_support
