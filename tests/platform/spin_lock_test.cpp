/*
 * Checks SpinLock. A global lock starts free. TryLock and TryLockFor fail while the lock is held
 * and succeed once it is free, and SpinLockGuard holds it for a scope. Two threads incrementing a
 * shared counter under the lock lose no updates.
 */
#include "platform/sys/spin_lock.h"

#include <gtest/gtest.h>

#include <windows.h>

#include "platform/sys/scoped_handle.h"

namespace tessar {
namespace sys {
namespace {

// Constant-initialised, like the log and window-class locks.
SpinLock g_lock;

TEST(SpinLockTest, StaticLockStartsFree) {
  EXPECT_FALSE(g_lock.IsHeld());
  g_lock.Lock();
  EXPECT_TRUE(g_lock.IsHeld());
  g_lock.Unlock();
  EXPECT_FALSE(g_lock.IsHeld());
}

TEST(SpinLockTest, TryLockFailsWhileHeld) {
  SpinLock lock;
  EXPECT_TRUE(lock.TryLock());
  EXPECT_FALSE(lock.TryLock());
  // TryLockFor waits out its timeout and still fails, since the lock is not re-entrant for the
  // thread that holds it.
  EXPECT_FALSE(lock.TryLockFor(1000));
  lock.Unlock();
  EXPECT_TRUE(lock.TryLockFor(1));
  lock.Unlock();
  {
    SpinLockGuard guard(lock);
    EXPECT_TRUE(lock.IsHeld());
  }
  EXPECT_FALSE(lock.IsHeld());
}

struct Shared {
  SpinLock lock;
  // volatile makes each read and write of counter a real memory access, so without the lock the
  // two threads' updates would collide.
  volatile long counter = 0;
};

DWORD WINAPI AddUnderLock(void* arg) {
  auto* shared = static_cast<Shared*>(arg);
  for (int i = 0; i < 50000; ++i) {
    SpinLockGuard guard(shared->lock);
    // A read-modify-write that loses updates without the lock.
    long value = shared->counter;
    shared->counter = value + 1;
  }
  return 0;
}

TEST(SpinLockTest, ExcludesOtherThreads) {
  Shared shared;
  HANDLE threads[2];
  for (HANDLE& h : threads) h = ::CreateThread(nullptr, 0, &AddUnderLock, &shared, 0, nullptr);
  ASSERT_EQ(WAIT_OBJECT_0, ::WaitForMultipleObjects(2, threads, TRUE, 30000));
  for (HANDLE h : threads) ScopedHandle owned(h);  // closes it
  // Two threads of 50000 increments each reach exactly 100000 only if no update was lost.
  EXPECT_EQ(100000, shared.counter);
  EXPECT_FALSE(shared.lock.IsHeld());
}

}  // namespace
}  // namespace sys
}  // namespace tessar
