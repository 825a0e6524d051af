#include "platform/sys/thread.h"

#include <process.h>

#include "platform/sys/alertable.h"

namespace tessar {
namespace sys {

Thread::~Thread() {
  if (handle_ && !resumed_) Terminate(kExitTerminated);
  Join();
}

bool Thread::Start(ThreadProc* proc) {
  if (handle_) return true;
  unsigned id = 0;
  uintptr_t h = ::_beginthreadex(nullptr, 0, &Thread::ThreadEntry, this, CREATE_SUSPENDED, &id);
  if (h == 0) return false;
  handle_ = reinterpret_cast<HANDLE>(h);
  id_ = id;
  proc_ = proc;
  resumed_ = false;
  if (proc_) proc_->AddRef();
  return true;
}

void Thread::Resume() {
  if (!handle_) return;
  if (::ResumeThread(handle_) != static_cast<DWORD>(-1)) resumed_ = true;
}

void Thread::Abort() {
  if (handle_) ::QueueUserAPC(&Thread::AbortApc, handle_, reinterpret_cast<ULONG_PTR>(this));
}

void Thread::Terminate(DWORD exitCode) {
  if (handle_) ::TerminateThread(handle_, exitCode);
}

void Thread::Join() {
  if (handle_) {
    ::WaitForSingleObject(handle_, INFINITE);
    ::CloseHandle(handle_);
    handle_ = nullptr;
  }
  if (proc_) {
    proc_->Release();
    proc_ = nullptr;
  }
}

unsigned __stdcall Thread::ThreadEntry(void* arg) {
  Thread* t = static_cast<Thread*>(arg);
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
  if (t->entered_ == 0) ::ExitThread(kExitAborted);
  RecordAbortRequest();
}

}  // namespace sys
}  // namespace tessar
