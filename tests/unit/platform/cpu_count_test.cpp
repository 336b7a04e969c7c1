// The processor count follows the affinity mask, as taskset and cpusets confine a process.
#include "platform/cpu_count.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <thread>
#include <vector>

#include "indexer/prepare_pool.h"

namespace quelvora::platform {
namespace {

std::vector<int> allowed_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  EXPECT_EQ(::sched_getaffinity(0, sizeof set, &set), 0);
  std::vector<int> out;
  for (int i = 0; i < CPU_SETSIZE; ++i) {
    if (CPU_ISSET(i, &set)) out.push_back(i);
  }
  return out;
}

TEST(UsableCpuCount, FollowsTheAffinityMask) {
  const std::vector<int> cpus = allowed_cpus();
  ASSERT_FALSE(cpus.empty());
  EXPECT_EQ(usable_cpu_count(), cpus.size());
  // Confined in a thread of its own, so the test's other threads keep their processors.
  for (std::size_t n : {std::size_t{1}, std::size_t{2}}) {
    if (n > cpus.size()) continue;
    SCOPED_TRACE(n);
    std::thread([&] {
      cpu_set_t set;
      CPU_ZERO(&set);
      for (std::size_t i = 0; i < n; ++i) CPU_SET(cpus[i], &set);
      ASSERT_EQ(::sched_setaffinity(0, sizeof set, &set), 0);
      EXPECT_EQ(usable_cpu_count(), n);
      EXPECT_EQ(indexer::preparing_thread_limit(), n);
    }).join();
  }
}

}  // namespace
}  // namespace quelvora::platform
