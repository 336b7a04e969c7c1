// How many processors this process may run on.
#pragma once

#include <cstddef>

namespace quelvora::platform {

// The processors in the process's CPU affinity mask (a taskset or a container's cpuset counts),
// at least 1. hardware_concurrency counts the machine's, which overcommits a confined process.
std::size_t usable_cpu_count();

}  // namespace quelvora::platform
