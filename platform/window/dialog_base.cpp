#include "platform/window/dialog_base.h"

#include "platform/sys/event.h"
#include "platform/window/message_loop.h"

namespace tessar::sys {

int DialogBase::ShowModal() {
  if (handle_ == nullptr) return result;
  MessageLoop* current = CurrentLoop();
  HWND owner = GetWindow(handle_, GW_OWNER);
  if (owner == GetDesktopWindow()) owner = nullptr;

  ended = false;
  ShowWindow(handle_, SW_SHOW);
  if (owner != nullptr) EnableWindow(owner, FALSE);

  if (current != nullptr) {
    RunLoop(*current, ended);
  } else {
    Event wake(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    MessageLoop loop;
    loop.wakeEvent = wake.GetHandle();
    RunLoop(loop, ended);
  }

  if (owner != nullptr) {
    EnableWindow(owner, TRUE);
    SetActiveWindow(owner);
  }
  if (handle_ != nullptr) ShowWindow(handle_, SW_HIDE);
  return result;
}

void DialogBase::Accept() {
  if (onAccept != nullptr) {
    onAccept->Invoke(this, EventArgs());
    return;
  }
  result = 0;
  ended = true;
}

void DialogBase::Reject() {
  if (onReject != nullptr) {
    onReject->Invoke(this, EventArgs());
    return;
  }
  result = -1;
  ended = true;
}

bool DialogBase::HandleMessage(WindowMessage& m) {
  if (m.message == WM_SYSCOMMAND && m.wParam == SC_CLOSE) {
    m.result = 0;  // Alt+F4 and the system menu's close end nothing by themselves
    if (onSystemClose != nullptr) {
      EventArgs args;
      onSystemClose->Invoke(this, args);
    }
    return true;
  }
  if (m.message == WM_DESTROY) {
    // A dialog destroyed while it runs (a WM_CLOSE sent by another program,
    // DestroyWindow) would otherwise leave its modal loop waiting for ever.
    ended = true;
  }
  return WindowBase::HandleMessage(m);
}

}  // namespace tessar::sys
