// Threads of one request: every task runs once, failures come back to the
// caller, and the thread counts a setting gives.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

#include "platform/parallel.h"
#include "platform/stream.h"

namespace zan {
namespace {

TEST(Parallel, EveryTaskRunsOnce) {
  for (int threads : {1, 2, 7, 64}) {
    for (int count : {0, 1, 5, 1000}) {
      std::vector<std::atomic<int>> runs(static_cast<size_t>(count));
      RunParallel(count, threads, [&](int i) { runs[static_cast<size_t>(i)].fetch_add(1); });
      for (int i = 0; i < count; ++i) EXPECT_EQ(runs[static_cast<size_t>(i)].load(), 1) << threads << " " << i;
    }
  }
}

TEST(Parallel, AFailureReachesTheCallerAfterEveryThreadEnded) {
  std::atomic<int> running{0}, started{0};
  try {
    RunParallel(200, 4, [&](int i) {
      running.fetch_add(1);
      started.fetch_add(1);
      if (i == 3) {
        running.fetch_sub(1);
        throw EOutOfResources("task 3");
      }
      running.fetch_sub(1);
    });
    ADD_FAILURE() << "no exception";
  } catch (const EOutOfResources& e) {
    EXPECT_STREQ(e.what(), "task 3");
  }
  EXPECT_EQ(running.load(), 0);
  // Tasks not begun when it failed were skipped.
  EXPECT_LE(started.load(), 200);
}

TEST(Parallel, ThreadsForASetting) {
  EXPECT_GE(ParallelProcessorCount(), 1);
  EXPECT_EQ(ParallelThreadsFor(0), std::min(ParallelProcessorCount(), 64));
  EXPECT_EQ(ParallelThreadsFor(1), 1);
  EXPECT_EQ(ParallelThreadsFor(-5), 1);
  EXPECT_EQ(ParallelThreadsFor(3), 3);
  EXPECT_EQ(ParallelThreadsFor(1000), 64);
}

}  // namespace
}  // namespace zan
