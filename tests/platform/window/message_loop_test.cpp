/*
 * Tests RunLoop driving a MessageLoop on the calling thread. It dispatches and translates input,
 * and once the done flag is set it keeps waiting until the next input arrives, then dispatches
 * what is left without translation. LoopFixture gives each test a loop with its own auto-reset
 * wake event and a hidden window. The window's onMessage handler, usually AppMessages, reacts to
 * posted WM_APP messages by setting the flag, posting more messages, quitting or nesting another
 * run. The tests also check the depth counter and CurrentLoop across nested runs, quits, timer
 * callbacks, a TimeoutSource and an abort thrown on a worker thread.
 */
#include "platform/window/message_loop.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/sys/event.h"
#include "platform/sys/thread.h"
#include "platform/sys/timer.h"
#include "window_test_support.h"

namespace {

using namespace window_test;
using tessar::sys::CurrentLoop;
using tessar::sys::MessageArgs;
using tessar::sys::MessageLoop;
using tessar::sys::RunLoop;

// A loop with its own wake event, as ShowModal makes one.
class LoopFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // With bManualReset FALSE the event is auto-reset and starts unsignalled, so it resets itself
    // after releasing one wait.
    wake_.Attach(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    ASSERT_TRUE(wake_.IsValid());
    loop_.wakeEvent = wake_.GetHandle();
    // Hidden: a visible window would wake the loop with paint input.
    ASSERT_TRUE(CreateTestWindow(window_, 0, 0, 100, 100, WS_OVERLAPPEDWINDOW));
    // Draining removes the messages that creating the window queued, so a run does not start with
    // stray input.
    DrainQueue();
  }
  void TearDown() override { DrainQueue(); }

  static void DrainQueue() {
    MSG msg;
    // Every message is removed, but WM_QUIT is not dispatched because it is not aimed at a window;
    // this keeps a quit left by one test out of the next test's run.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message != WM_QUIT) DispatchMessageW(&msg);
    }
  }

  void Post(UINT message, WPARAM wParam = 0) {
    PostMessageW(window_.GetHandle(), message, wParam, 0);
  }

  tessar::sys::Event wake_;
  MessageLoop loop_;
  WindowBase window_;
};

// Runs a function for each WM_APP message the window receives.
class AppMessages : public EventHandler<MessageArgs&> {
 public:
  explicit AppMessages(std::function<void(WPARAM)> f) : f_(std::move(f)) {}
  // Only WM_APP is marked handled and passed on with its wParam; every other message is left
  // unhandled, so the window's own handling runs.
  void Invoke(BaseObject*, MessageArgs& args) override {
    if (args.message->message != WM_APP) return;
    args.handled = true;
    f_(args.message->wParam);
  }

 private:
  std::function<void(WPARAM)> f_;
};

TEST_F(LoopFixture, LoopWithoutWakeEventReturnsAtOnce) {
  MessageLoop bare;
  bool done = false;
  // Without a wake event RunLoop returns this code at once, without raising depth or setting a
  // current loop.
  EXPECT_EQ(RunLoop(bare, done), static_cast<int>(0xBADBADBA));
  EXPECT_EQ(bare.depth, 0);
  EXPECT_EQ(CurrentLoop(), nullptr);
}

TEST_F(LoopFixture, TimerCallsBackInsideTheLoop) {
  struct Ticker {
    void Tick() {
      ++ticks;
      threadId = GetCurrentThreadId();
      if (ticks == 3) *done = true;
    }
    int ticks = 0;
    DWORD threadId = 0;
    bool* done = nullptr;
  } ticker;
  bool done = false;
  ticker.done = &done;
  tessar::sys::TimerProcAdapter<Ticker> proc(&ticker, &Ticker::Tick);
  tessar::sys::Timer timer;
  // The timer's callbacks arrive while RunLoop waits, and the third one sets done.
  ASSERT_TRUE(timer.Create(&proc, 20));
  ASSERT_TRUE(timer.Start());
  // No message arrives: only the timer's callbacks wake the loop, and the
  // third one ends it.
  EXPECT_EQ(RunLoop(loop_, done), 0);
  timer.Stop();
  EXPECT_EQ(ticker.ticks, 3);
  // The matching thread id shows the callback ran on the test thread, inside the loop.
  EXPECT_EQ(ticker.threadId, GetCurrentThreadId());
}

TEST_F(LoopFixture, DoneFlagWaitsForTheNextInput) {
  bool done = false;
  int handled = 0;
  AppMessages app([&](WPARAM) {
    ++handled;
    done = true;
  });
  window_.onMessage = &app;
  DestroyAtExit guard(window_);
  // late is set to 1 just before the second post, so reading 1 afterwards shows RunLoop did not
  // return when the first message set done.
  volatile LONG late = 0;
  HWND hwnd = window_.GetHandle();
  Post(WM_APP);
  // The 300 ms sleep gives RunLoop time to handle the first WM_APP and set done before the second
  // one is posted.
  std::thread poster([&] {
    Sleep(300);
    InterlockedExchange(&late, 1);
    PostMessageW(hwnd, WM_APP, 0, 0);
  });
  EXPECT_EQ(RunLoop(loop_, done), 0);
  poster.join();
  // The loop kept waiting after the flag was set until the second message
  // came, which the final pump then dispatched.
  EXPECT_EQ(late, 1);
  EXPECT_EQ(handled, 2);
}

TEST_F(LoopFixture, QuitEndsTheRunAndStaysQueued) {
  bool done = false;
  // PostQuitMessage(5) queues WM_QUIT with exit code 5, and RunLoop returns that code.
  AppMessages app([&](WPARAM) { PostQuitMessage(5); });
  window_.onMessage = &app;
  DestroyAtExit guard(window_);
  Post(WM_APP);
  EXPECT_EQ(RunLoop(loop_, done), 5);
  EXPECT_EQ(loop_.depth, 0);
  MSG msg;
  // The filter range WM_QUIT..WM_QUIT matches only the quit message, which RunLoop left in the
  // queue.
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 5u);
}

TEST_F(LoopFixture, QuitEndsEveryNestedRun) {
  bool outerDone = false;
  bool innerDone = false;
  int innerResult = -1;
  int innerDepth = 0;
  AppMessages app([&](WPARAM w) {
    // The w == 0 message posts the w == 1 message and nests a second RunLoop on the same loop;
    // that run dispatches it at depth 2 and quits.
    if (w == 0) {
      Post(WM_APP, 1);
      innerResult = RunLoop(loop_, innerDone);
    } else {
      innerDepth = loop_.depth;
      EXPECT_EQ(CurrentLoop(), &loop_);
      PostQuitMessage(9);
    }
  });
  window_.onMessage = &app;
  DestroyAtExit guard(window_);
  Post(WM_APP, 0);
  // The quit ends the inner run first. The outer run then meets the same WM_QUIT still in the
  // queue and also returns 9.
  EXPECT_EQ(RunLoop(loop_, outerDone), 9);
  EXPECT_EQ(innerDepth, 2);
  EXPECT_EQ(innerResult, 9);
  EXPECT_EQ(CurrentLoop(), nullptr);
  MSG msg;
  EXPECT_TRUE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
}

TEST_F(LoopFixture, CurrentLoopIsSetWhileRunning) {
  bool done = false;
  MessageLoop* seen = nullptr;
  int depth = 0;
  AppMessages app([&](WPARAM) {
    // These values are read inside the handler, while the run is active.
    seen = CurrentLoop();
    depth = loop_.depth;
    done = true;
    Post(WM_NULL);  // the next input ends the run
  });
  window_.onMessage = &app;
  DestroyAtExit guard(window_);
  EXPECT_EQ(CurrentLoop(), nullptr);
  Post(WM_APP);
  EXPECT_EQ(RunLoop(loop_, done), 0);
  EXPECT_EQ(seen, &loop_);
  EXPECT_EQ(depth, 1);
  EXPECT_EQ(CurrentLoop(), nullptr);
  EXPECT_EQ(loop_.depth, 0);
}

TEST_F(LoopFixture, MessagesLeftAfterTheRunAreDispatchedUntranslated) {
  bool done = false;
  Recorder rec;
  rec.Attach(window_);
  DestroyAtExit recGuard(window_);
  AppMessages app([&](WPARAM) {
    done = true;
    Post(WM_KEYDOWN, 'A');
    Post(WM_TIMER, 4);
  });
  window_.onMessage = &app;
  DestroyAtExit guard(window_);
  Post(WM_APP);
  EXPECT_EQ(RunLoop(loop_, done), 0);
  // Both were dispatched before RunLoop returned...
  EXPECT_EQ(rec.Count("keydown"), 1);
  ASSERT_EQ(rec.timers.size(), 1u);
  EXPECT_EQ(rec.timers[0], 4u);
  // ...and the key was not translated into a character.
  MSG msg;
  // PM_NOREMOVE only looks; a WM_CHAR in the queue would mean the key had been translated.
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, WM_CHAR, WM_CHAR, PM_NOREMOVE));
  EXPECT_TRUE(rec.chars.empty());
}

TEST_F(LoopFixture, LoopTranslatesKeysWhileRunning) {
  bool done = false;
  Recorder rec;
  rec.Attach(window_);
  DestroyAtExit recGuard(window_);
  AppMessages app([&](WPARAM) {
    done = true;
    Post(WM_NULL);
  });
  window_.onMessage = &app;
  DestroyAtExit guard(window_);
  // With no modifier down, translating WM_KEYDOWN 'A' posts the character 'a'.
  Post(WM_KEYDOWN, 'A');
  // The character that translation posts comes after this one.
  Post(WM_APP);
  EXPECT_EQ(RunLoop(loop_, done), 0);
  ASSERT_EQ(rec.chars.size(), 1u);
  EXPECT_EQ(rec.chars[0], L'a');
}

TEST_F(LoopFixture, TimeoutSourceSetsTheWaits) {
  class Every20ms : public tessar::sys::TimeoutSource {
   public:
    // Returning 20 on every pass asks for a 20 ms wait each time; calls counts the passes.
    DWORD NextTimeout() override {
      ++calls;
      return 20;
    }
    int calls = 0;
  } source;
  loop_.timeoutSource = &source;
  bool done = false;
  AppMessages app([&](WPARAM) { done = true; });
  window_.onMessage = &app;
  DestroyAtExit guard(window_);
  HWND hwnd = window_.GetHandle();
  std::thread poster([&] {
    Sleep(300);
    PostMessageW(hwnd, WM_APP, 0, 0);
    // The WM_NULL comes after done is set, and it is the next input that ends the run.
    Sleep(50);
    PostMessageW(hwnd, WM_NULL, 0, 0);
  });
  EXPECT_EQ(RunLoop(loop_, done), 0);
  poster.join();
  // Time-outs every 20 ms over 300 ms: many passes, none ending the run.
  EXPECT_GE(source.calls, 5);
}

TEST_F(LoopFixture, AbortRequestLeavesTheLoopCleanly) {
  // A loop running on a worker is left by ThreadExceptionAbort; depth and
  // the current loop are restored on the way out.
  struct Worker {
    void Run() {
      tessar::sys::Event wake(CreateEventW(nullptr, FALSE, FALSE, nullptr));
      MessageLoop loop;
      loop.wakeEvent = wake.GetHandle();
      bool done = false;
      // started is signalled only after the loop is set up, so Abort comes when the worker is
      // about to run, or is already running, RunLoop.
      SetEvent(started);
      try {
        RunLoop(loop, done);
      } catch (const tessar::sys::ThreadExceptionAbort&) {
        aborted = true;
      }
      depthAfter = loop.depth;
      currentAfter = CurrentLoop();
    }
    HANDLE started = nullptr;
    bool aborted = false;
    int depthAfter = -1;
    // currentAfter starts non-null, so reading nullptr afterwards shows that CurrentLoop was
    // cleared.
    MessageLoop* currentAfter = reinterpret_cast<MessageLoop*>(1);
  } worker;
  // This event is manual-reset (TRUE), so it stays signalled once set.
  tessar::sys::Event started(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  worker.started = started.GetHandle();
  tessar::sys::ThreadProcAdapter<Worker> proc(&worker, &Worker::Run);
  tessar::sys::Thread thread;
  ASSERT_TRUE(thread.Start(&proc));
  thread.Resume();
  ASSERT_EQ(WaitForSingleObject(started.GetHandle(), 5000), WAIT_OBJECT_0);
  // The short sleep lets the worker reach RunLoop's wait before Abort.
  Sleep(50);
  // Abort must make RunLoop throw ThreadExceptionAbort in the worker, where Run catches it and
  // records the state left behind.
  thread.Abort();
  thread.Join();
  EXPECT_TRUE(worker.aborted);
  EXPECT_EQ(worker.depthAfter, 0);
  EXPECT_EQ(worker.currentAfter, nullptr);
}

}  // namespace
