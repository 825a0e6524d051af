// Worker threads that their owner can abort from outside.
//
// Threading contract: a Thread object is used by its owner's thread only
// (Start, Resume, Abort, Terminate, Join). The worker touches only `entered`,
// before any code of the procedure runs.
//
// Abort queues an APC to the worker. The APC itself cannot throw (a C++
// exception cannot unwind out of an APC with this toolchain); it records the
// request, and the alertable-wait helpers of platform/sys/alertable.h throw
// ThreadExceptionAbort from their own frame when the wait returns. A worker
// that has not yet entered its procedure is ended at once with
// kExitAborted. Exit codes:
//   Run returns                                   0
//   aborted, exception reaches the thread's entry kExitAborted (0xFFFFFFFD)
//   aborted, procedure catches and returns        0
//   aborted before entering the procedure         kExitAborted, Run not called
//   Terminate(kExitTerminated) of a suspended one kExitTerminated (0xFFFFFFFE)
#pragma once

#include <windows.h>

#include "platform/base/exception.h"
#include "platform/base/ref_count_object.h"
#include "platform/sys/scoped_handle.h"

namespace tessar {
namespace sys {

// Raised (always with an empty message) out of an alertable wait of a worker
// whose owner called Thread::Abort. Catch it by value.
class ThreadExceptionAbort : public base::Exception {
 public:
  ThreadExceptionAbort() = default;
  ~ThreadExceptionAbort() override = default;
};

// What a Thread runs. The Thread holds one counted reference from Start to
// Join.
class ThreadProc : public base::RefCountObject {
 public:
  virtual void Run() = 0;
};

// Runs a member function of an owner object. The owner embeds the adapter as
// a member (keeping its creator's reference) and binds it before Start.
template <typename T>
class ThreadProcAdapter : public ThreadProc {
 public:
  using Method = void (T::*)();

  ThreadProcAdapter() = default;
  ThreadProcAdapter(T* target, Method method) : target_(target), method_(method) {}

  void Bind(T* target, Method method) {
    target_ = target;
    method_ = method;
  }

  // Does nothing while unbound.
  void Run() override {
    if (target_ && method_) (target_->*method_)();
  }

 private:
  T* target_ = nullptr;
  Method method_ = nullptr;
};

class Thread : public base::BaseObject {
 public:
  static constexpr DWORD kExitAborted = 0xFFFFFFFDu;     // -3
  static constexpr DWORD kExitTerminated = 0xFFFFFFFEu;  // -2

  Thread() = default;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  // Joins. A thread that was never resumed is terminated first (with
  // kExitTerminated) so that destruction cannot wait for ever.
  virtual ~Thread();

  // Creates the thread suspended, running proc. When a thread already exists
  // returns true and keeps the first procedure. False when creation fails
  // (no procedure is kept then).
  bool Start(ThreadProc* proc);
  // Lets the suspended thread run.
  void Resume();
  // Requests an abort (see the file comment); harmless without a thread or
  // after the thread ended.
  void Abort();
  // Ends the thread with exitCode. Meant for a thread that was never resumed:
  // such a thread is resumed and leaves during its start-up, before the
  // procedure; WasResumed() stays false. A running thread is killed with
  // TerminateThread (last resort: it skips all clean-up).
  void Terminate(DWORD exitCode);
  // Waits without time-out for the thread to end (not alertably: the owner's
  // APCs do not run meanwhile), closes its handle and releases the procedure.
  // After Abort that is the time the worker takes to reach its next alertable
  // wait. Does nothing without a thread. The Thread can be started again
  // afterwards.
  void Join();

  bool HasThread() const { return handle_.is_valid(); }
  bool WasResumed() const { return resumed_; }
  // True once the worker entered its procedure.
  bool Entered() const { return entered_ != 0; }
  HANDLE GetHandle() const { return handle_.get(); }
  DWORD GetId() const { return id_; }
  ThreadProc* GetProc() const { return proc_; }

 private:
  static DWORD WINAPI ThreadEntry(void* arg);
  static void CALLBACK AbortApc(ULONG_PTR arg);
  static void CALLBACK ExitApc(ULONG_PTR arg);

  ScopedHandle handle_;
  DWORD id_ = 0;
  ThreadProc* proc_ = nullptr;
  volatile LONG entered_ = 0;
  bool resumed_ = false;
  bool ending_ = false;  // Terminate already ended a never-resumed thread
  // Exit code of a thread ended before entering its procedure.
  volatile DWORD exitCode_ = kExitAborted;
};

}  // namespace sys
}  // namespace tessar
