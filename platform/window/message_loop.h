// The message loop of a UI thread.
//
// RunLoop waits alertably for window input, for the loop's wake event and
// for asynchronous procedure calls, so waitable-timer callbacks (timer.h)
// run on this thread between two messages. One message is dispatched per
// wake-up. A modal run ends when its done flag is true at a wake-up for
// input or for a callback, or when a WM_QUIT arrives; the quit message is
// left queued so that every enclosing loop ends in turn.
//
// Everything here runs on the thread that owns the windows.
#pragma once

#include <windows.h>

namespace tessar::sys {

// Supplies the next wait time of a loop, in milliseconds (INFINITE for
// none).
class TimeoutSource {
 public:
  virtual DWORD NextTimeout() = 0;

 protected:
  ~TimeoutSource() = default;
};

// State of one (possibly nested) modal message loop. Nothing here is owned:
// whoever creates the loop owns its wake event and closes it after the
// last RunLoop on it has returned.
struct MessageLoop {
  int depth = 0;                           // RunLoop calls running on it
  TimeoutSource* timeoutSource = nullptr;  // NULL: wait without time-out
  HANDLE wakeEvent = nullptr;              // signalling it wakes one pass
};

// RunLoop's result for a loop without a wake event (it then returns at once).
constexpr int kRunLoopNoWakeEvent = static_cast<int>(0xBADBADBA);

// Runs the loop until `done` is seen true after a wake-up, or a WM_QUIT is
// waiting. Returns the quit message's exit code, or 0. The outermost call
// makes `loop` the thread's current loop and, when it ends, dispatches the
// messages still queued (PumpPending). May throw ThreadExceptionAbort when
// an abort is queued to this thread (alertable.h).
int RunLoop(MessageLoop& loop, const bool& done);

// Dispatches (without translation) every message waiting in this thread's
// queue. A WM_QUIT is left in the queue and ends the pumping.
void PumpPending();

// The loop the calling thread is running, or NULL.
MessageLoop* CurrentLoop();

}  // namespace tessar::sys
