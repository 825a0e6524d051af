// DialogBase: a WindowBase run modally with a result.
//
// ShowModal shows the window, disables its owner, runs the thread's message
// loop (message_loop.h) until Accept or Reject ends it, re-enables and
// activates the owner, hides the window and returns `result`. The window is
// not destroyed there; the destructor does that, and the dialog may be shown
// again. The system close command (close box of the system menu, Alt+F4) is
// swallowed: a dialog ends only through Accept, Reject or its owner's logic.
// An owner that wants Alt+F4 to act (as its own close control does) sets
// onSystemClose, which then receives the command instead.
//
// Threading: as WindowBase; everything runs on the window's thread.
#pragma once

#include "platform/window/window_base.h"

namespace tessar::sys {

class DialogBase : public WindowBase {
 public:
  DialogBase() = default;

  // Runs the dialog modally; returns `result`. Without a window it returns
  // `result` at once. A WM_QUIT also ends the run (and stays queued).
  int ShowModal();

  // With onAccept set: only invokes it. Otherwise result := 0, ended.
  void Accept();
  // With onReject set: only invokes it. Otherwise result := -1, ended.
  void Reject();

  bool HandleMessage(WindowMessage& m) override;

  int result = 0;      // what ShowModal returns
  bool ended = false;  // the modal loop ends when this becomes true
  Handler<EventArgs>* onAccept = nullptr;
  Handler<EventArgs>* onReject = nullptr;
  // The system close command (Alt+F4, the system menu's close): the
  // owner's rules decide; the command itself never ends the dialog.
  Handler<EventArgs&>* onSystemClose = nullptr;
};

}  // namespace tessar::sys
