// Forced into libde265's sources for the Windows modules: Debian's MinGW-w64
// g++ 12 uses the win32 thread model, whose libstdc++ declares std::mutex
// only with gthreads, which that model lacks. libde265 needs it for one lock
// around its global initialisation; this std::mutex is a Win32 slim
// reader/writer lock taken exclusively (non-recursive, statically
// initialised, as std::mutex is).
#pragma once
#ifdef __cplusplus
#include <mutex>
#if !defined(_GLIBCXX_HAS_GTHREADS)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
namespace std {
class mutex {
 public:
  constexpr mutex() noexcept = default;
  mutex(const mutex&) = delete;
  mutex& operator=(const mutex&) = delete;
  void lock() { AcquireSRWLockExclusive(&lock_); }
  void unlock() { ReleaseSRWLockExclusive(&lock_); }

 private:
  SRWLOCK lock_ = SRWLOCK_INIT;
};
}  // namespace std
#endif
#endif
