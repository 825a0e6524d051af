#include "platform/sys/thread.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/sys/alertable.h"
#include "platform/sys/event.h"

namespace tessar {
namespace sys {
namespace {

const DWORD kWaitLimitMs = 10000;

// Waits for the worker to end and returns its exit code (STILL_ACTIVE when it
// did not end in time).
DWORD ExitCodeOf(Thread& thread) {
  if (::WaitForSingleObject(thread.GetHandle(), kWaitLimitMs) != WAIT_OBJECT_0) return STILL_ACTIVE;
  DWORD code = 0;
  ::GetExitCodeThread(thread.GetHandle(), &code);
  return code;
}

Event NewEvent() { return Event(::CreateEventW(nullptr, TRUE, FALSE, nullptr)); }

// Sets a flag when destroyed: shows that an abort unwound the worker's stack.
struct UnwindProbe {
  explicit UnwindProbe(volatile LONG* flag) : flag_(flag) {}
  ~UnwindProbe() { ::InterlockedExchange(flag_, 1); }
  volatile LONG* flag_;
};

// An owner with several worker bodies, bound through ThreadProcAdapter as the
// installers do.
class Worker {
 public:
  Worker() : started_(NewEvent()) { proc_.Bind(this, &Worker::Count); }

  void Count() { ::InterlockedIncrement(&runs_); }

  // Waits alertably (10 s at most) until aborted.
  void WaitForAbort() {
    UnwindProbe probe(&unwound_);
    ::InterlockedIncrement(&runs_);
    started_.Set();
    for (int i = 0; i < 200; ++i) AlertableSleep(50);
    ::InterlockedExchange(&finishedNormally_, 1);
  }

  void WaitForAbortAndCatch() {
    try {
      WaitForAbort();
    } catch (const ThreadExceptionAbort&) {
      ::InterlockedExchange(&caught_, 1);
      // The request was consumed: the next alertable wait returns normally.
      AlertableSleep(1);
      ::InterlockedExchange(&afterCatch_, 1);
    }
  }

  // Busy in a non-alertable wait when the abort comes; it takes effect at the
  // next alertable wait.
  void NonAlertableThenAlertable() {
    started_.Set();
    ::Sleep(300);
    ::InterlockedExchange(&afterPlainSleep_, 1);
    AlertableSleep(5000);
    ::InterlockedExchange(&finishedNormally_, 1);
  }

  // The APC runs inside a raw SleepEx (not one of the helpers): the request is
  // kept and thrown by the next helper call, at once.
  void ForeignWaitThenHelper() {
    started_.Set();
    ::SleepEx(5000, TRUE);
    ::InterlockedExchange(&pendingSeen_, IsAbortPending() ? 1 : 0);
    AlertableSleep(8000);
    ::InterlockedExchange(&finishedNormally_, 1);
  }

  void WaitOnEventAlertably() {
    Event never = NewEvent();
    started_.Set();
    AlertableWait(never.GetHandle(), 8000);
    ::InterlockedExchange(&finishedNormally_, 1);
  }

  void MsgWaitAlertably() {
    started_.Set();
    AlertableMsgWait(0, nullptr, 8000, QS_ALLINPUT, 0);
    ::InterlockedExchange(&finishedNormally_, 1);
  }

  bool WaitStarted() {
    return ::WaitForSingleObject(started_.GetHandle(), kWaitLimitMs) == WAIT_OBJECT_0;
  }

  ThreadProcAdapter<Worker> proc_;
  Event started_;
  volatile LONG runs_ = 0;
  volatile LONG unwound_ = 0;
  volatile LONG finishedNormally_ = 0;
  volatile LONG caught_ = 0;
  volatile LONG afterCatch_ = 0;
  volatile LONG afterPlainSleep_ = 0;
  volatile LONG pendingSeen_ = 0;
};

TEST(ThreadTest, RunReturnsGivesZero) {
  Worker w;
  Thread thread;
  ASSERT_TRUE(thread.Start(&w.proc_));
  EXPECT_TRUE(thread.HasThread());
  EXPECT_NE(0u, thread.GetId());
  thread.Resume();
  EXPECT_EQ(0u, ExitCodeOf(thread));
  EXPECT_TRUE(thread.Entered());
  thread.Join();
  EXPECT_EQ(1, w.runs_);
  EXPECT_FALSE(thread.HasThread());
}

TEST(ThreadTest, ProcedureReferenceHeldFromStartToJoin) {
  Worker w;
  EXPECT_EQ(1, w.proc_.GetRefCount());
  Thread thread;
  ASSERT_TRUE(thread.Start(&w.proc_));
  EXPECT_EQ(2, w.proc_.GetRefCount());
  thread.Resume();
  ExitCodeOf(thread);
  EXPECT_EQ(2, w.proc_.GetRefCount());  // still held by the finished thread
  thread.Join();
  EXPECT_EQ(1, w.proc_.GetRefCount());
  EXPECT_EQ(nullptr, thread.GetProc());
}

// Runs `body` on `thread`, aborts it once the body says it is waiting and
// stores the exit code. The caller joins.
void AbortOnceWaiting(Worker& w, Thread& thread, void (Worker::*body)(), DWORD* exitCode) {
  w.proc_.Bind(&w, body);
  ASSERT_TRUE(thread.Start(&w.proc_));
  thread.Resume();
  ASSERT_TRUE(w.WaitStarted());
  thread.Abort();
  *exitCode = ExitCodeOf(thread);
}

TEST(ThreadTest, ProcedureThatCatchesTheAbortExitsWithZero) {
  Worker w;
  Thread thread;
  DWORD code = STILL_ACTIVE;
  ASSERT_NO_FATAL_FAILURE(AbortOnceWaiting(w, thread, &Worker::WaitForAbortAndCatch, &code));
  EXPECT_EQ(0u, code);
  thread.Join();
  EXPECT_EQ(1, w.caught_);
  EXPECT_EQ(1, w.unwound_);
  EXPECT_EQ(1, w.afterCatch_);
}

// Bodies that the abort must end with kExitAborted, never reaching their
// normal end; `reached` (when set) is a flag the body must have set first.
struct AbortCase {
  const char* name;
  void (Worker::*body)();
  volatile LONG Worker::*reached;
};

class ThreadAbortTest : public ::testing::TestWithParam<AbortCase> {};

TEST_P(ThreadAbortTest, AbortEndsTheThreadWithAborted) {
  const AbortCase& c = GetParam();
  Worker w;
  Thread thread;
  DWORD code = STILL_ACTIVE;
  ASSERT_NO_FATAL_FAILURE(AbortOnceWaiting(w, thread, c.body, &code));
  EXPECT_EQ(Thread::kExitAborted, code);
  thread.Join();
  if (c.reached) {
    EXPECT_EQ(1, w.*c.reached);
  }
  EXPECT_EQ(0, w.finishedNormally_);
  EXPECT_EQ(1, w.proc_.GetRefCount());
}

const AbortCase kAbortCases[] = {
    // The probe on the body's stack shows the abort unwound it.
    {"AtAlertableSleepUnwinds", &Worker::WaitForAbort, &Worker::unwound_},
    // An abort during a plain wait takes effect at the next alertable wait.
    {"DuringPlainWaitAtNextAlertableWait", &Worker::NonAlertableThenAlertable,
     &Worker::afterPlainSleep_},
    // Seen in a foreign alertable wait: thrown by the next helper.
    {"SeenInForeignWaitThrownByNextHelper", &Worker::ForeignWaitThenHelper, &Worker::pendingSeen_},
    {"AtAlertableObjectWait", &Worker::WaitOnEventAlertably, nullptr},
    {"AtAlertableMessageWait", &Worker::MsgWaitAlertably, nullptr},
};

std::string AbortCaseName(const ::testing::TestParamInfo<AbortCase>& info) {
  return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Bodies, ThreadAbortTest, ::testing::ValuesIn(kAbortCases), AbortCaseName);

TEST(ThreadTest, AbortBeforeResumeEndsThreadBeforeItsProcedure) {
  Worker w;
  Thread thread;
  ASSERT_TRUE(thread.Start(&w.proc_));
  thread.Abort();
  thread.Resume();
  EXPECT_EQ(Thread::kExitAborted, ExitCodeOf(thread));
  EXPECT_FALSE(thread.Entered());
  thread.Join();
  EXPECT_EQ(0, w.runs_);
  EXPECT_EQ(1, w.proc_.GetRefCount());
}

TEST(ThreadTest, TerminateNeverResumedThread) {
  Worker w;
  Thread thread;
  ASSERT_TRUE(thread.Start(&w.proc_));
  // The owners' stop sequence: abort, then terminate what never ran.
  thread.Abort();
  EXPECT_FALSE(thread.WasResumed());
  thread.Terminate(Thread::kExitTerminated);
  EXPECT_EQ(Thread::kExitTerminated, ExitCodeOf(thread));
  thread.Join();
  EXPECT_EQ(0, w.runs_);
  EXPECT_EQ(1, w.proc_.GetRefCount());
}

TEST(ThreadTest, TerminateAloneNeverRunsTheProcedure) {
  Worker w;
  Thread thread;
  ASSERT_TRUE(thread.Start(&w.proc_));
  thread.Terminate(Thread::kExitTerminated);
  EXPECT_EQ(Thread::kExitTerminated, ExitCodeOf(thread));
  EXPECT_FALSE(thread.Entered());
  thread.Join();
  EXPECT_EQ(0, w.runs_);
}

TEST(ThreadTest, StartTwiceKeepsTheFirstProcedure) {
  Worker first;
  Worker second;
  Thread thread;
  ASSERT_TRUE(thread.Start(&first.proc_));
  HANDLE handle = thread.GetHandle();
  EXPECT_TRUE(thread.Start(&second.proc_));
  EXPECT_EQ(handle, thread.GetHandle());
  EXPECT_EQ(&first.proc_, thread.GetProc());
  EXPECT_EQ(1, second.proc_.GetRefCount());
  thread.Resume();
  EXPECT_EQ(0u, ExitCodeOf(thread));
  thread.Join();
  EXPECT_EQ(1, first.runs_);
  EXPECT_EQ(0, second.runs_);
  EXPECT_EQ(1, first.proc_.GetRefCount());
}

TEST(ThreadTest, JoinWithoutThreadAndJoinTwiceDoNothing) {
  Thread never;
  never.Join();
  never.Abort();
  EXPECT_FALSE(never.HasThread());

  Worker w;
  Thread thread;
  ASSERT_TRUE(thread.Start(&w.proc_));
  thread.Resume();
  thread.Join();
  thread.Join();
  EXPECT_FALSE(thread.HasThread());
  EXPECT_EQ(1, w.runs_);
  EXPECT_EQ(1, w.proc_.GetRefCount());
}

TEST(ThreadTest, CanStartAgainAfterJoin) {
  Worker w;
  Thread thread;
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(thread.Start(&w.proc_));
    thread.Resume();
    EXPECT_EQ(0u, ExitCodeOf(thread));
    thread.Join();
  }
  EXPECT_EQ(2, w.runs_);
  EXPECT_EQ(1, w.proc_.GetRefCount());
}

TEST(ThreadTest, AbortAfterTheThreadEndedIsHarmless) {
  Worker w;
  Thread thread;
  ASSERT_TRUE(thread.Start(&w.proc_));
  thread.Resume();
  EXPECT_EQ(0u, ExitCodeOf(thread));
  thread.Abort();
  thread.Join();
  EXPECT_EQ(1, w.runs_);
}

TEST(ThreadTest, DestroyingANeverResumedThreadDoesNotHang) {
  Worker w;
  {
    Thread thread;
    ASSERT_TRUE(thread.Start(&w.proc_));
  }
  EXPECT_EQ(0, w.runs_);
  EXPECT_EQ(1, w.proc_.GetRefCount());
}

TEST(ThreadTest, HeapProcedureIsDeletedWhenTheCreatorAlsoReleases) {
  struct Counted : ThreadProc {
    explicit Counted(volatile LONG* deleted) : deleted_(deleted) {}
    ~Counted() override { ::InterlockedExchange(deleted_, 1); }
    void Run() override {}
    volatile LONG* deleted_;
  };
  volatile LONG deleted = 0;
  Counted* proc = new Counted(&deleted);
  Thread thread;
  ASSERT_TRUE(thread.Start(proc));
  EXPECT_EQ(1, proc->Release());  // the creator lets go; the thread still holds it
  EXPECT_EQ(0, deleted);
  thread.Resume();
  thread.Join();
  EXPECT_EQ(1, deleted);
}

TEST(AlertableTest, HelpersOnAThreadWithoutAbortReturnTheWaitResult) {
  EXPECT_FALSE(IsAbortPending());
  EXPECT_EQ(0u, AlertableSleep(0));
  Event set(::CreateEventW(nullptr, TRUE, TRUE, nullptr));
  EXPECT_EQ(WAIT_OBJECT_0, AlertableWait(set.GetHandle(), 0));
  Event unset = NewEvent();
  EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), AlertableWait(unset.GetHandle(), 1));
  HANDLE h = set.GetHandle();
  EXPECT_EQ(WAIT_OBJECT_0, AlertableMsgWait(1, &h, 0, QS_ALLINPUT, 0));
}

void CALLBACK CountApc(ULONG_PTR arg) { ++*reinterpret_cast<int*>(arg); }

TEST(AlertableTest, OtherApcsRunWithoutThrowing) {
  int calls = 0;
  ASSERT_TRUE(::QueueUserAPC(&CountApc, ::GetCurrentThread(), reinterpret_cast<ULONG_PTR>(&calls)));
  EXPECT_EQ(static_cast<DWORD>(WAIT_IO_COMPLETION), AlertableSleep(1000));
  EXPECT_EQ(1, calls);
}

TEST(AlertableTest, RecordedRequestIsThrownOnceOnTheRecordingThread) {
  RecordAbortRequest();
  EXPECT_TRUE(IsAbortPending());
  bool thrown = false;
  try {
    AlertableSleep(0);
  } catch (const ThreadExceptionAbort& e) {
    thrown = true;
    EXPECT_STREQ("", e.Message());
  }
  EXPECT_TRUE(thrown);
  EXPECT_FALSE(IsAbortPending());
  EXPECT_EQ(0u, AlertableSleep(0));
}

}  // namespace
}  // namespace sys
}  // namespace tessar
