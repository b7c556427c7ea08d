// What the POSIX and Windows thread runners share: the queue of task
// numbers the threads take from, and the exception kept for the caller.
#pragma once

#include <atomic>
#include <exception>
#include <functional>

namespace zan::parallel_detail {

class TaskQueue {
 public:
  TaskQueue(int count, const std::function<void(int)>& task) : count_(count), task_(task) {}

  // Runs tasks until none is left (or one has failed).
  void Drain() {
    for (;;) {
      if (failed_.load(std::memory_order_acquire)) return;
      const int i = next_.fetch_add(1, std::memory_order_relaxed);
      if (i >= count_) return;
      try {
        task_(i);
      } catch (...) {
        // The first failure is kept; the others are dropped.
        if (!failed_.exchange(true, std::memory_order_acq_rel)) error_ = std::current_exception();
      }
    }
  }

  void RethrowIfFailed() {
    if (failed_.load(std::memory_order_acquire) && error_) std::rethrow_exception(error_);
  }

 private:
  const int count_;
  const std::function<void(int)>& task_;
  std::atomic<int> next_{0};
  std::atomic<bool> failed_{false};
  std::exception_ptr error_;
};

inline int ClampThreads(int count, int threads) {
  if (threads > count) threads = count;
  if (threads > 64) threads = 64;
  return threads < 1 ? 1 : threads;
}

}  // namespace zan::parallel_detail
