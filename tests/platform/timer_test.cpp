#include "platform/sys/timer.h"

#include <gtest/gtest.h>

#include "platform/sys/alertable.h"

namespace tessar {
namespace sys {
namespace {

// Owner of a timer callback, bound as the dialog binds its timers.
class Ticker {
 public:
  Ticker() { proc_.Bind(this, &Ticker::OnTick); }

  void OnTick() {
    ++ticks_;
    lastThread_ = ::GetCurrentThreadId();
  }

  // Waits alertably until `count` ticks arrived or about 5 s passed.
  void WaitForTicks(int count) {
    for (int i = 0; i < 500 && ticks_ < count; ++i) AlertableSleep(10);
  }

  TimerProcAdapter<Ticker> proc_;
  int ticks_ = 0;
  DWORD lastThread_ = 0;
};

TEST(TimerTest, StartBeforeCreateFails) {
  Timer timer;
  EXPECT_FALSE(timer.IsCreated());
  EXPECT_FALSE(timer.Start());
  timer.Stop();
  timer.Close();
}

TEST(TimerTest, CreatedTimerIsStopped) {
  Ticker ticker;
  Timer timer;
  ASSERT_TRUE(timer.Create(&ticker.proc_, 20));
  EXPECT_TRUE(timer.IsCreated());
  EXPECT_EQ(20, timer.GetPeriod());
  AlertableSleep(150);
  EXPECT_EQ(0, ticker.ticks_);
}

TEST(TimerTest, CallsBackOnItsThreadOnlyWhileWaitingAlertably) {
  Ticker ticker;
  Timer timer;
  ASSERT_TRUE(timer.Create(&ticker.proc_, 30));
  ASSERT_TRUE(timer.Start());
  ::Sleep(200);  // expiries pass, but nothing runs outside an alertable wait
  EXPECT_EQ(0, ticker.ticks_);
  ticker.WaitForTicks(3);
  EXPECT_GE(ticker.ticks_, 3);  // periodic, not one-shot
  EXPECT_EQ(::GetCurrentThreadId(), ticker.lastThread_);
  timer.Close();
}

TEST(TimerTest, CallsBackInsideAnAlertableMessageWait) {
  Ticker ticker;
  Timer timer;
  ASSERT_TRUE(timer.Create(&ticker.proc_, 20));
  ASSERT_TRUE(timer.Start());
  DWORD result = 0;
  for (int i = 0; i < 100 && ticker.ticks_ == 0; ++i) {
    result = AlertableMsgWait(0, nullptr, 50, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
  }
  EXPECT_GE(ticker.ticks_, 1);
  EXPECT_EQ(static_cast<DWORD>(WAIT_IO_COMPLETION), result);
}

TEST(TimerTest, FirstCallbackComesAfterOnePeriod) {
  Ticker ticker;
  Timer timer;
  ASSERT_TRUE(timer.Create(&ticker.proc_, 400));
  ASSERT_TRUE(timer.Start());
  AlertableSleep(0);
  EXPECT_EQ(0, ticker.ticks_);
  ticker.WaitForTicks(1);
  EXPECT_EQ(1, ticker.ticks_);
}

TEST(TimerTest, NullProcedureCancelsTheTimerOnFirstExpiry) {
  Timer timer;
  ASSERT_TRUE(timer.Create(nullptr, 30));
  ASSERT_TRUE(timer.Start());
  HANDLE h = timer.GetHandle();
  // The first expiry signals the timer and runs the callback, which cancels.
  ASSERT_EQ(WAIT_IO_COMPLETION, AlertableSleep(2000));
  EXPECT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(h, 0));
  // A running 30 ms timer would be signalled again well within this wait.
  EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), ::WaitForSingleObject(h, 300));
}

TEST(TimerTest, StopEndsCallbacksAndStartResumesThem) {
  Ticker ticker;
  Timer timer;
  ASSERT_TRUE(timer.Create(&ticker.proc_, 20));
  ASSERT_TRUE(timer.Start());
  ticker.WaitForTicks(1);
  ASSERT_GE(ticker.ticks_, 1);
  timer.Stop();
  AlertableSleep(10);  // anything queued just before Stop
  int stopped = ticker.ticks_;
  AlertableSleep(200);
  EXPECT_EQ(stopped, ticker.ticks_);
  ASSERT_TRUE(timer.Start());
  ticker.WaitForTicks(stopped + 1);
  EXPECT_GT(ticker.ticks_, stopped);
}

TEST(TimerTest, CloseDropsAnExpiryThatIsAlreadyQueued) {
  Ticker ticker;
  {
    Timer timer;
    ASSERT_TRUE(timer.Create(&ticker.proc_, 20));
    ASSERT_TRUE(timer.Start());
    ::Sleep(100);  // expiries queued for this thread
  }
  AlertableSleep(100);  // would run a stale callback into a destroyed Timer
  EXPECT_EQ(0, ticker.ticks_);
}

TEST(TimerTest, CreateAgainReplacesTimerAndProcedure) {
  Ticker first;
  Ticker second;
  Timer timer;
  ASSERT_TRUE(timer.Create(&first.proc_, 20));
  ASSERT_TRUE(timer.Start());
  ASSERT_TRUE(timer.Create(&second.proc_, 25));
  EXPECT_NE(nullptr, timer.GetHandle());
  EXPECT_EQ(25, timer.GetPeriod());
  AlertableSleep(100);
  EXPECT_EQ(0, second.ticks_);  // stopped until started
  ASSERT_TRUE(timer.Start());
  second.WaitForTicks(1);
  EXPECT_GE(second.ticks_, 1);
  EXPECT_EQ(0, first.ticks_);
}

TEST(TimerProcAdapterTest, UnboundAdapterDoesNothing) {
  TimerProcAdapter<Ticker> adapter;
  adapter.Run();
  Ticker ticker;
  adapter.Bind(&ticker, &Ticker::OnTick);
  adapter.Run();
  EXPECT_EQ(1, ticker.ticks_);
}

}  // namespace
}  // namespace sys
}  // namespace tessar
