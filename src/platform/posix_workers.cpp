/*
 * Runs work in forked child processes and offers memory mapped shared with them. A SharedMemory
 * made before RunWorkerProcesses stays mapped in each child, so the parent sees what children
 * write there. Each child runs work(i) and exits with its result, and the parent waits for them
 * all.
 */
#include <sched.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <new>
#include <vector>

#include "platform/workers.h"

namespace zan {

// A size of 0 becomes 1 byte, since mmap refuses a zero length.
SharedMemory::SharedMemory(size_t size) : size_(size == 0 ? 1 : size) {
  void* p = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  data_ = p;  // anonymous mappings start zeroed
}

SharedMemory::~SharedMemory() { ::munmap(data_, size_); }

bool RunWorkerProcesses(int count, const std::function<int(int)>& work, const std::function<void()>& tick,
                        int tickMs) {
  // Whatever this process has buffered must not be written once per copy.
  std::fflush(stdout);
  std::fflush(stderr);
  std::vector<pid_t> children;
  bool ok = true;
  for (int i = 0; i < count; ++i) {
    const pid_t pid = ::fork();
    // The children already forked are still waited for below.
    if (pid < 0) {
      ok = false;
      break;
    }
    if (pid == 0) {
      int status = 1;
      try {
        status = work(i);
      } catch (...) {
        status = 1;
      }
      std::fflush(stdout);
      std::fflush(stderr);
      // The copy ends here: no handler of the parent's may run twice.
      ::_exit(status);
    }
    children.push_back(pid);
  }
  size_t running = children.size();
  while (running > 0) {
    int st = 0;
    // With a tick, waitpid returns 0 while children still run, so tick is called and the parent
    // sleeps tickMs before asking again.
    const pid_t pid = ::waitpid(-1, &st, tick ? WNOHANG : 0);
    if (pid > 0) {
      --running;
      // A child killed by a signal or exiting nonzero fails the whole run.
      if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) ok = false;
      continue;
    }
    if (pid < 0 && errno != EINTR) break;
    if (pid == 0) {
      tick();
      ::usleep(static_cast<useconds_t>(tickMs) * 1000);
    }
  }
  if (tick) tick();
  return ok;
}

int ProcessorCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<int>(n) : 1;
}

bool StderrIsTerminal() { return ::isatty(2) == 1; }

}  // namespace zan
