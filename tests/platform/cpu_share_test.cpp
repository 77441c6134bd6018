#include "platform/cpu_share.h"

#include <gtest/gtest.h>
#include <sched.h>

namespace tarrow {
namespace {

// However idle the machine, the core of the thread asking is never counted,
// and no more cores than the process may run on: a caller adds its own
// thread to the figure and must not end up with more threads than cores.
TEST(CpuShare, IdleCoresLeaveOutTheAskingThreadsOwn) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  const auto cores = static_cast<size_t>(CPU_COUNT(&allowed));
  EXPECT_LT(idle_cores(), cores);

  // Pinned to one core, there is none to spare.
  cpu_set_t one;
  CPU_ZERO(&one);
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &allowed)) {
      CPU_SET(c, &one);
      break;
    }
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  const size_t pinned = idle_cores();
  ASSERT_EQ(sched_setaffinity(0, sizeof allowed, &allowed), 0);
  EXPECT_EQ(pinned, 0u);
}

}  // namespace
}  // namespace tarrow
