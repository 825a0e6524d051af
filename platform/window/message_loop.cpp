#include "platform/window/message_loop.h"

#include "platform/sys/alertable.h"

namespace tessar::sys {
namespace {

thread_local MessageLoop* g_currentLoop = nullptr;

// Keeps depth and the thread's current loop right however RunLoop is left
// (an abort request turns into an exception inside the wait).
class LoopEntry {
 public:
  explicit LoopEntry(MessageLoop& loop) : loop_(loop), previous_(g_currentLoop) {
    if (loop_.depth == 0) g_currentLoop = &loop_;
    ++loop_.depth;
  }
  ~LoopEntry() {
    // A different loop run inside this one hands the thread back to it.
    if (--loop_.depth == 0) g_currentLoop = previous_ == &loop_ ? nullptr : previous_;
  }
  LoopEntry(const LoopEntry&) = delete;
  LoopEntry& operator=(const LoopEntry&) = delete;

 private:
  MessageLoop& loop_;
  MessageLoop* previous_;
};

}  // namespace

MessageLoop* CurrentLoop() { return g_currentLoop; }

void PumpPending() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      // PeekMessage hands out WM_QUIT only once the queue is otherwise
      // empty; put it back for whoever runs the thread's outer loop.
      PostQuitMessage(static_cast<int>(msg.wParam));
      return;
    }
    DispatchMessageW(&msg);
  }
}

int RunLoop(MessageLoop& loop, const bool& done) {
  if (loop.wakeEvent == nullptr) return kRunLoopNoWakeEvent;
  int result = 0;
  bool outermost = false;
  {
    LoopEntry entry(loop);
    outermost = loop.depth == 1;
    DWORD timeout = 0;  // the first wait only polls
    for (;;) {
      const DWORD wait = AlertableMsgWait(1, &loop.wakeEvent, timeout, QS_ALLINPUT,
                                          MWMO_ALERTABLE | MWMO_INPUTAVAILABLE);
      if (wait == WAIT_OBJECT_0 + 1 || wait == WAIT_IO_COMPLETION) {
        if (done) break;
        MSG msg;
        if (PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE)) {
          result = static_cast<int>(msg.wParam);
          break;
        }
        if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
          if (msg.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(msg.wParam));
          } else {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
          }
        }
      }
      timeout = loop.timeoutSource != nullptr ? loop.timeoutSource->NextTimeout() : INFINITE;
    }
  }
  if (outermost) PumpPending();
  return result;
}

}  // namespace tessar::sys
