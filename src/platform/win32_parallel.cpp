// Threads of one request on Windows: the Win32 thread API (the MinGW
// compilers we build with use the win32 thread model, without std::thread).
#include <windows.h>

#include <vector>

#include "platform/parallel.h"
#include "platform/parallel_common.h"

namespace zan {

namespace {

DWORD WINAPI DrainQueue(LPVOID param) {
  static_cast<parallel_detail::TaskQueue*>(param)->Drain();
  return 0;
}

}  // namespace

int ParallelProcessorCount() {
  DWORD_PTR process = 0, system = 0;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) && process != 0) {
    int n = 0;
    for (DWORD_PTR m = process; m != 0; m &= m - 1) ++n;
    return n;
  }
  SYSTEM_INFO info;
  ::GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 0 ? static_cast<int>(info.dwNumberOfProcessors) : 1;
}

void RunParallel(int count, int threads, const std::function<void(int)>& task) {
  if (count <= 0) return;
  parallel_detail::TaskQueue queue(count, task);
  threads = parallel_detail::ClampThreads(count, threads);
  std::vector<HANDLE> helpers;
  helpers.reserve(static_cast<size_t>(threads - 1));
  for (int i = 1; i < threads; ++i) {
    // A small stack: the tasks keep their data on the heap.
    HANDLE h = ::CreateThread(nullptr, 256 * 1024, DrainQueue, &queue, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (h == nullptr) break;  // no more threads: those started and this one share the tasks
    helpers.push_back(h);
  }
  queue.Drain();
  // At most 64 handles can be waited on at once; ClampThreads keeps below that.
  if (!helpers.empty())
    ::WaitForMultipleObjects(static_cast<DWORD>(helpers.size()), helpers.data(), TRUE, INFINITE);
  for (HANDLE h : helpers) ::CloseHandle(h);
  queue.RethrowIfFailed();
}

}  // namespace zan
