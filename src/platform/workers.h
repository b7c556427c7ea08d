// Worker processes for the command-line tool's batches: the module keeps
// process-wide state and takes one call at a time, so each worker is a
// process of its own that loads its own copy. POSIX systems only.
#pragma once

#include <cstddef>
#include <functional>

namespace zan {

// Memory shared by this process and the workers it starts afterwards
// (zeroed; the same bytes in all of them).
class SharedMemory {
 public:
  explicit SharedMemory(size_t size);
  ~SharedMemory();
  SharedMemory(const SharedMemory&) = delete;
  SharedMemory& operator=(const SharedMemory&) = delete;
  void* Data() const { return data_; }

 private:
  void* data_ = nullptr;
  size_t size_ = 0;
};

// Starts count workers, each a copy of this process that runs work(index)
// and ends with what it returns; meanwhile calls tick() about every
// tickMs milliseconds. Returns false when a worker could not be started or
// did not end with status 0 (a crash, or work returned non-zero).
bool RunWorkerProcesses(int count, const std::function<int(int)>& work, const std::function<void()>& tick,
                        int tickMs);

// Processors this process may run on (at least 1).
int ProcessorCount();
// Whether standard error is a terminal.
bool StderrIsTerminal();

}  // namespace zan
