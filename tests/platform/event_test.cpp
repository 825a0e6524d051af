/*
 * Checks the Event wrapper. A wrapped manual-reset event is valid, shows the same handle through
 * its Waitable base, and Set and Clear switch its signalled state. An empty Event returns false
 * from each call. Moving hands the handle over, and Attach and destruction close the handle that
 * is owned.
 */
#include "platform/sys/event.h"

#include <gtest/gtest.h>

#include <utility>

namespace tessar {
namespace sys {
namespace {

TEST(EventTest, OwnsAndSignalsItsHandle) {
  Event event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  ASSERT_TRUE(event.IsValid());
  const Waitable& waitable = event;
  EXPECT_EQ(event.GetHandle(), waitable.GetHandle());
  // A zero timeout only polls the state without blocking, so WAIT_TIMEOUT here means the event is
  // unsignalled.
  EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), ::WaitForSingleObject(event.GetHandle(), 0));
  EXPECT_TRUE(event.Set());
  EXPECT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(event.GetHandle(), 0));
  EXPECT_TRUE(event.Clear());
  EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), ::WaitForSingleObject(event.GetHandle(), 0));
}

TEST(EventTest, EmptyEventFailsQuietly) {
  Event event;
  EXPECT_FALSE(event.IsValid());
  EXPECT_EQ(nullptr, event.GetHandle());
  EXPECT_FALSE(event.Set());
  EXPECT_FALSE(event.Clear());
}

TEST(EventTest, DestructionAndAttachClose) {
  HANDLE raw = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE other = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
  DWORD flags = 0;
  {
    Event event(raw);
    Event moved(std::move(event));
    EXPECT_EQ(nullptr, event.GetHandle());
    EXPECT_EQ(raw, moved.GetHandle());
    moved.Attach(other);
    // Once raw is closed, GetHandleInformation fails on it, which shows that Attach released the
    // handle it held.
    EXPECT_FALSE(::GetHandleInformation(raw, &flags));
    EXPECT_TRUE(::GetHandleInformation(other, &flags));
  }
  // The destruction of moved closed other, the handle it owned at that point.
  EXPECT_FALSE(::GetHandleInformation(other, &flags));
}

}  // namespace
}  // namespace sys
}  // namespace tessar
