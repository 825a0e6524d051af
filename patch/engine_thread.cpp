/*
 * Wraps a Win32 auto-reset event and a product thread for the patch engine. Waits are alertable.
 * The waits that must finish catch an abort, keep waiting, and then pass it on with
 * RecordAbortRequest.
 */
#include "patch/engine_thread.h"

#include "platform/sys/alertable.h"

namespace xpatch {
namespace {

void WaitKeepingAborts(HANDLE handle) {
  bool aborted = false;
  for (;;) {
    try {
      // Only an APC (WAIT_IO_COMPLETION) restarts the wait; a signalled handle or any other result
      // ends it.
      if (tessar::sys::AlertableWait(handle, INFINITE) != WAIT_IO_COMPLETION) break;
    } catch (const tessar::sys::ThreadExceptionAbort&) {
      aborted = true;
    }
  }
  if (aborted) tessar::sys::RecordAbortRequest();
}

}  // namespace

bool EngineSignal::Create() {
  if (!event_.IsValid()) event_.Attach(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  return event_.IsValid();
}

void EngineSignal::Set() { event_.Set(); }

void EngineSignal::Wait() { tessar::sys::AlertableWait(event_.GetHandle(), INFINITE); }

void EngineSignal::WaitKeepingAborts() { xpatch::WaitKeepingAborts(event_.GetHandle()); }

bool EngineThread::Start(void (*run)(void*), void* context) {
  if (thread_.HasThread()) return false;
  // run_ and context_ are stored before the thread starts, so Run reads them already set.
  run_ = run;
  context_ = context;
  proc_.Bind(this, &EngineThread::Run);
  if (!thread_.Start(&proc_)) return false;
  thread_.Resume();
  return true;
}

void EngineThread::Join() {
  if (!thread_.HasThread()) return;
  // Waits out the thread without throwing before Join, so an abort during the destructor's join
  // cannot cut it short.
  xpatch::WaitKeepingAborts(thread_.GetHandle());
  thread_.Join();
}

void EngineThread::Run() {
  try {
    run_(context_);
  } catch (const tessar::sys::ThreadExceptionAbort&) {
    // Never sent (see the header); caught so it cannot end the process.
  }
}

}  // namespace xpatch
