/*
 * Gives the window tests their machinery: Recorder plugs one slot into each event of a WindowBase
 * and keeps the order of events and their arguments, PumpUntil and PumpFor run a message loop with
 * a deadline, and the input helpers push synthetic mouse and keyboard input through SendInput. A
 * test creates a window with CreateTestWindow, attaches a Recorder, injects input and then pumps
 * until the recorder holds what it expects. The slots keep a pointer back to their Recorder, so
 * the recorder has to stay where it is while it is attached.
 */
#include "window_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace window_test {

// Every slot logs its name on each call; slots built with nullptr log only the name, the others
// also copy their argument into a typed list through the member pointer.
Recorder::Recorder()
    : destroy_(this, "destroy", nullptr),
      move_(this, "move", nullptr),
      size_(this, "size", nullptr),
      minimize_(this, "minimize", nullptr),
      maximize_(this, "maximize", nullptr),
      restore_(this, "restore", nullptr),
      setFocus_(this, "setfocus", nullptr),
      killFocus_(this, "killfocus", nullptr),
      enable_(this, "enable", nullptr),
      disable_(this, "disable", nullptr),
      create_(this, "create", nullptr),
      close_(this, "close", nullptr),
      paint_(this, "paint", &Recorder::OnPaint),
      mouseMove_(this, "mousemove", &Recorder::OnMouse),
      mouseDouble_(this, "mousedouble", &Recorder::OnMouse),
      mouseUp_(this, "mouseup", &Recorder::OnMouse),
      mouseDown_(this, "mousedown", &Recorder::OnMouse),
      mouseEnter_(this, "mouseenter", &Recorder::OnMouse),
      mouseLeave_(this, "mouseleave", &Recorder::OnMouse),
      mouseWheel_(this, "mousewheel", &Recorder::OnMouse),
      activate_(this, "activate", &Recorder::OnActivate),
      char_(this, "char", &Recorder::OnChar),
      keyUp_(this, "keyup", &Recorder::OnKey),
      keyDown_(this, "keydown", &Recorder::OnKey),
      timer_(this, "timer", &Recorder::OnTimer) {}

// Overwrites whatever handlers the window had with addresses of this recorder's slots, so the
// recorder must outlive the window's last events.
void Recorder::Attach(WindowBase& w) {
  w.onCreate = &create_;
  w.onDestroy = &destroy_;
  w.onClose = &close_;
  w.onMove = &move_;
  w.onSize = &size_;
  w.onMinimize = &minimize_;
  w.onMaximize = &maximize_;
  w.onRestore = &restore_;
  w.onPaint = &paint_;
  w.onMouseMove = &mouseMove_;
  w.onMouseDoubleClick = &mouseDouble_;
  w.onMouseUp = &mouseUp_;
  w.onMouseDown = &mouseDown_;
  w.onMouseEnter = &mouseEnter_;
  w.onMouseLeave = &mouseLeave_;
  w.onMouseWheel = &mouseWheel_;
  w.onActivate = &activate_;
  w.onSetFocus = &setFocus_;
  w.onKillFocus = &killFocus_;
  w.onEnable = &enable_;
  w.onDisable = &disable_;
  w.onChar = &char_;
  w.onKeyUp = &keyUp_;
  w.onKeyDown = &keyDown_;
  w.onTimer = &timer_;
}

// Counts exact matches in the log, e.g. a log of mousedown, mouseup, mousedown gives 2 for
// "mousedown".
int Recorder::Count(const std::string& name) const {
  return static_cast<int>(std::count(log.begin(), log.end(), name));
}

// Empties the log and all typed lists together, so a test can check a fresh sequence of events
// after setup.
void Recorder::Clear() {
  log.clear();
  mouse.clear();
  keys.clear();
  chars.clear();
  activations.clear();
  timers.clear();
  paints.clear();
}

bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs) {
  const DWORD start = GetTickCount();
  for (;;) {
    if (done()) return true;
    // Unsigned subtraction keeps the elapsed time right even when GetTickCount wraps past its
    // maximum between start and now.
    if (GetTickCount() - start >= timeoutMs) return false;
    // Waits at most 10 ms or until input arrives, so done is checked again about every 10 ms
    // without spinning.
    MsgWaitForMultipleObjectsEx(0, nullptr, 10, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        // Posting the quit again leaves it in the queue for an outer loop to see.
        PostQuitMessage(static_cast<int>(msg.wParam));
        return done();
      }
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
}

void PumpFor(DWORD ms) {
  PumpUntil([] { return false; }, ms);
}

bool CreateTestWindow(WindowBase& window, int x, int y, int width, int height, DWORD style,
                      tessar::sys::Window* parent) {
  if (!tessar::sys::RegisterWindowClass()) {
    ADD_FAILURE() << "RegisterWindowClass failed";
    return false;
  }
  tessar::sys::CreateParams params;
  params.style = style;
  params.parent = parent;
  if (!window.Create("test window", x, y, width, height, params)) {
    ADD_FAILURE() << "Create failed, error " << GetLastError();
    return false;
  }
  // Pumping briefly lets the messages raised while the window is created and shown be handled
  // before the test begins.
  PumpFor(50);
  return true;
}

void Focus(HWND hwnd) {
  SetForegroundWindow(hwnd);
  SetActiveWindow(hwnd);
  SetFocus(hwnd);
  PumpFor(50);
}

void MoveMouseTo(int x, int y) {
  INPUT input = {};
  input.type = INPUT_MOUSE;
  const int cx = GetSystemMetrics(SM_CXSCREEN);
  const int cy = GetSystemMetrics(SM_CYSCREEN);
  // Absolute input runs from 0 to 65535 across the primary screen, and adding half the width
  // rounds; with cx = 1920, x = 0 gives 960 / 1919 = 0 and x = 1919 gives 65535.
  input.mi.dx = (x * 65535 + cx / 2) / (cx - 1);
  input.mi.dy = (y * 65535 + cy / 2) / (cy - 1);
  input.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
  SendInput(1, &input, sizeof(input));
}

void Wheel(int delta, bool horizontal) {
  INPUT input = {};
  input.type = INPUT_MOUSE;
  // A negative delta becomes a large DWORD here; for wheel input the system reads mouseData back
  // as a signed amount.
  input.mi.mouseData = static_cast<DWORD>(delta);
  input.mi.dwFlags = horizontal ? MOUSEEVENTF_HWHEEL : MOUSEEVENTF_WHEEL;
  SendInput(1, &input, sizeof(input));
}

void Key(WORD vk, bool down) {
  INPUT input = {};
  input.type = INPUT_KEYBOARD;
  input.ki.wVk = vk;
  // The scan code is sent along with the virtual key, so the resulting key messages carry it in
  // lParam.
  input.ki.wScan = static_cast<WORD>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
  input.ki.dwFlags = down ? 0 : KEYEVENTF_KEYUP;
  SendInput(1, &input, sizeof(input));
}

}  // namespace window_test
