/*
 * Implements the lock as a compare-exchange of the word from 0 to 1, which every acquiring path
 * goes through, and releases it by storing 0.
 */
#include "platform/sys/spin_lock.h"

namespace tessar {
namespace sys {

void SpinLock::Lock() {
  while (!TryLock()) {
  }
}

bool SpinLock::TryLock() {
  uint32_t expected = 0;
  // Acquire on success orders the holder's accesses after the take; a failed compare needs no
  // ordering.
  return word_.compare_exchange_strong(expected, 1, std::memory_order_acquire,
                                       std::memory_order_relaxed);
}

bool SpinLock::TryLockFor(uint32_t attempts) {
  for (uint32_t i = 0; i < attempts; ++i) {
    if (TryLock()) return true;
  }
  return false;
}

void SpinLock::Unlock() { word_.exchange(0, std::memory_order_release); }

}  // namespace sys
}  // namespace tessar
