// Threads of one request on POSIX systems: std::thread over pthreads.
#include <sched.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "platform/parallel.h"
#include "platform/parallel_common.h"

namespace zan {

int ParallelProcessorCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<int>(n) : 1;
}

void RunParallel(int count, int threads, const std::function<void(int)>& task) {
  if (count <= 0) return;
  parallel_detail::TaskQueue queue(count, task);
  threads = parallel_detail::ClampThreads(count, threads);
  std::vector<std::thread> helpers;
  helpers.reserve(static_cast<size_t>(threads - 1));
  for (int i = 1; i < threads; ++i) {
    try {
      helpers.emplace_back([&queue] { queue.Drain(); });
    } catch (...) {
      break;  // no more threads: those started and this one share the tasks
    }
  }
  queue.Drain();
  for (std::thread& t : helpers) t.join();
  queue.RethrowIfFailed();
}

}  // namespace zan
