#include "platform/sys/thread.h"

#include "platform/sys/alertable.h"

namespace tessar {
namespace sys {

Thread::~Thread() {
  if (handle_ && !resumed_) Terminate(kExitTerminated);
  Join();
}

bool Thread::Start(ThreadProc* proc) {
  if (handle_) return true;
  // CreateThread rather than _beginthreadex: under Wine, terminating a
  // never-resumed thread made by msvcrt's _beginthreadex crashes the whole
  // process, and msvcrt.dll sets up its per-thread data lazily anyway.
  DWORD id = 0;
  handle_.reset(::CreateThread(nullptr, 0, &Thread::ThreadEntry, this, CREATE_SUSPENDED, &id));
  if (!handle_) return false;
  id_ = id;
  proc_ = proc;
  resumed_ = false;
  ending_ = false;
  entered_ = 0;
  exitCode_ = kExitAborted;
  if (proc_) proc_->AddRef();
  return true;
}

void Thread::Resume() {
  if (!handle_) return;
  if (::ResumeThread(handle_.get()) != static_cast<DWORD>(-1)) resumed_ = true;
}

void Thread::Abort() {
  if (handle_) ::QueueUserAPC(&Thread::AbortApc, handle_.get(), reinterpret_cast<ULONG_PTR>(this));
}

// A never-resumed thread is ended from inside: an APC queued before it ever
// ran executes during its start-up, before ThreadEntry, and leaves with the
// exit code. Under Wine, TerminateThread on a thread that is still starting
// can crash the whole process.
void Thread::Terminate(DWORD exitCode) {
  if (!handle_) return;
  if (!resumed_) {
    if (ending_) return;
    ending_ = true;
    exitCode_ = exitCode;
    if (::QueueUserAPC(&Thread::ExitApc, handle_.get(), reinterpret_cast<ULONG_PTR>(this)) &&
        ::ResumeThread(handle_.get()) != static_cast<DWORD>(-1)) {
      return;
    }
  }
  ::TerminateThread(handle_.get(), exitCode);
}

void Thread::Join() {
  if (handle_) {
    ::WaitForSingleObject(handle_.get(), INFINITE);
    handle_.reset();
  }
  if (proc_) {
    proc_->Release();
    proc_ = nullptr;
  }
}

DWORD WINAPI Thread::ThreadEntry(void* arg) {
  Thread* t = static_cast<Thread*>(arg);
  MarkAbortableThread();
  ::InterlockedExchange(&t->entered_, 1);
  try {
    if (t->proc_) t->proc_->Run();
  } catch (const ThreadExceptionAbort&) {
    return kExitAborted;
  }
  return 0;
}

// Runs on the worker. It must not throw (the exception could not leave the
// APC); the alertable-wait helpers throw once the wait has returned.
void CALLBACK Thread::AbortApc(ULONG_PTR arg) {
  Thread* t = reinterpret_cast<Thread*>(arg);
  // Not entered yet: the APC runs during the thread's start-up, before any
  // C++ frame of ours exists, so ending the thread here unwinds nothing.
  // exitCode_ is kExitAborted unless Terminate asked for another code.
  if (t->entered_ == 0) ::ExitThread(t->exitCode_);
  RecordAbortRequest();
}

void CALLBACK Thread::ExitApc(ULONG_PTR arg) {
  Thread* t = reinterpret_cast<Thread*>(arg);
  ::ExitThread(t->exitCode_);
}

}  // namespace sys
}  // namespace tessar
