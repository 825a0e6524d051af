// A busy-waiting lock over one 32-bit word (0 free, 1 held) for very short
// stretches: one log line append, the crash reporter launch, one window-class
// registration. Not re-entrant: a thread must not take it twice.
// A static SpinLock is constant-initialised (free) before any code runs.
#pragma once

#include <atomic>
#include <cstdint>

namespace tessar {
namespace sys {

class SpinLock {
 public:
  constexpr SpinLock() : word_(0) {}
  SpinLock(const SpinLock&) = delete;
  SpinLock& operator=(const SpinLock&) = delete;

  // Spins (without sleeping or yielding) until the word goes from 0 to 1.
  void Lock();
  // One attempt; true when the lock was taken.
  bool TryLock();
  // Bounded attempt for code that must not spin for ever (the crash filter
  // runs while the faulting thread may still hold the lock): true when the
  // lock was taken within `attempts` tries.
  bool TryLockFor(uint32_t attempts);
  void Unlock();

  bool IsHeld() const { return word_.load(std::memory_order_relaxed) != 0; }

 private:
  std::atomic<uint32_t> word_;
};

// Holds a SpinLock for one scope.
class SpinLockGuard {
 public:
  explicit SpinLockGuard(SpinLock& lock) : lock_(lock) { lock_.Lock(); }
  ~SpinLockGuard() { lock_.Unlock(); }
  SpinLockGuard(const SpinLockGuard&) = delete;
  SpinLockGuard& operator=(const SpinLockGuard&) = delete;

 private:
  SpinLock& lock_;
};

}  // namespace sys
}  // namespace tessar
