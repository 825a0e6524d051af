// The threading pieces of the patch engine's XZ thread (x_patch.h), over the
// product's threads and alertable waits. The native fuzz build replaces this
// header with one over the standard library (fuzz/shim/patch/).
#pragma once

#include <windows.h>

#include "platform/sys/event.h"
#include "platform/sys/thread.h"

namespace xpatch {

class EngineLock {
 public:
  EngineLock() { InitializeCriticalSection(&section_); }
  ~EngineLock() { DeleteCriticalSection(&section_); }
  EngineLock(const EngineLock&) = delete;
  EngineLock& operator=(const EngineLock&) = delete;

  void Enter() { EnterCriticalSection(&section_); }
  void Leave() { LeaveCriticalSection(&section_); }

 private:
  CRITICAL_SECTION section_;
};

// An auto-reset event: one Set wakes one Wait, or the next one.
class EngineSignal {
 public:
  bool Create();
  void Set();
  // Alertable; on a worker an abort throws ThreadExceptionAbort from here.
  void Wait();
  // Alertable too, but never throws: for waits that must end whatever
  // happens, an abort's unwinding included. An abort that arrives meanwhile
  // is thrown at the worker's next alertable wait instead.
  void WaitKeepingAborts();

 private:
  tessar::sys::Event event_;
};

// One thread running a function. Nothing aborts it: the object is the
// engine's own and tells the thread to leave through the engine's state.
class EngineThread {
 public:
  EngineThread() = default;
  EngineThread(const EngineThread&) = delete;
  EngineThread& operator=(const EngineThread&) = delete;
  ~EngineThread() { Join(); }

  bool Start(void (*run)(void* context), void* context);
  bool started() const { return thread_.HasThread(); }
  // Waits for the thread to end (alertably, never throwing, as
  // EngineSignal::WaitKeepingAborts). Does nothing without a thread.
  void Join();

 private:
  void Run();

  void (*run_)(void*) = nullptr;
  void* context_ = nullptr;
  tessar::sys::Thread thread_;
  tessar::sys::ThreadProcAdapter<EngineThread> proc_;
};

}  // namespace xpatch
