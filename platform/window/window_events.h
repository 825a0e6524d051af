// Argument records of window events: what a WindowBase hands to its event
// handlers (see event_handler.h for how owners receive them).
//
// Records are passed by reference, so a handler may write back into them
// (cancel, handled, margins, changed sizes); ActivateParam and the timer
// identifier are passed by value. Pointers inside a record point into the
// window's own stack frame and are valid only during the handler call.
#pragma once

#include <windows.h>

#include <cstdint>

namespace tessar::sys {

// One message as the window procedure received it. A handler that answers
// a message itself fills `result`; it is 0 when the message arrives.
struct WindowMessage {
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  LRESULT result = 0;
};

// MouseEvent::type values (4 is never produced).
enum MouseEventType {
  kMouseMove = 1,
  kMouseDown = 2,
  kMouseUp = 3,
  kMouseDoubleClick = 5,
  kMouseWheel = 6,
  kMouseEnter = 7,
  kMouseLeave = 8,
};

// MouseEvent::button and MouseEvent::buttons bits.
enum MouseButton {
  kMouseLeft = 0x100000,
  kMouseRight = 0x200000,
  kMouseMiddle = 0x400000,
  kMouseX1 = 0x800000,
  kMouseX2 = 0x1000000,
};

struct MouseEvent {
  int type = 0;
  int button = 0;   // the button that changed (down, up, double click), else 0
  int buttons = 0;  // buttons held, as the message reported them
  // Client coordinates; screen coordinates for wheel messages, as the
  // system gives them.
  int16_t x = 0;
  int16_t y = 0;
  int16_t wheelDeltaX = 0;  // horizontal wheel, type 6 only
  int16_t wheelDeltaY = 0;  // vertical wheel, type 6 only
};

// KeyEvent::type values and the modifier bits added to KeyEvent::key.
enum KeyEventType { kKeyUp = 1, kKeyDown = 2 };
enum KeyModifier { kKeyShift = 0x10000, kKeyCtrl = 0x20000, kKeyAlt = 0x40000 };

struct KeyEvent {
  int type = 0;
  int key = 0;  // virtual-key code | modifier bits
};

// One UTF-16 code unit of a typed character (WM_CHAR); a character outside
// the basic plane arrives as two events.
struct TextEvent {
  wchar_t ch = 0;
};

// The window-level records. WindowBase re-exports them under its own scope
// (WindowBase::CancelArgs and so on), which is how owners usually name them.

struct CancelArgs {
  bool cancel = false;  // set to refuse the action (creation, close, move)
};

enum ActivateParam { kInactive = 0, kActive = 1, kClickActive = 2 };

struct PaintArgs {
  HDC dc = nullptr;  // the paint context of BeginPaint; not to be released
  int32_t left = 0;  // update rectangle, client coordinates
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
};

struct EventArgs {};

// Any message the window does not route to a typed event. A handler that
// sets `handled` answers it with message->result; otherwise the default
// window procedure runs.
struct MessageArgs {
  WindowMessage* message = nullptr;
  bool handled = false;
};

// Margins between the window rectangle and the client rectangle, as the
// default non-client computation proposed them; the handler may change
// them (all four 0 makes the whole window client area).
struct MarginArgs {
  int32_t* left = nullptr;
  int32_t* top = nullptr;
  int32_t* right = nullptr;
  int32_t* bottom = nullptr;
};

// Two numbers of a pending position change: x and y (moving) or width and
// height (sizing).
struct IntPair {
  int32_t first = 0;
  int32_t second = 0;
};

struct ChangeArgs {
  IntPair* value = nullptr;  // may be changed by the handler
  bool cancel = false;       // keeps the old position or size
};

// Copies of the four size limits of WM_GETMINMAXINFO, written back after
// the handler returns.
struct MinMaxArgs {
  POINT* maxSize = nullptr;
  POINT* maxPosition = nullptr;
  POINT* minTrackSize = nullptr;
  POINT* maxTrackSize = nullptr;
};

// The argument of the timer event (WM_TIMER's wParam), passed by value.
using TimerId = UINT_PTR;

}  // namespace tessar::sys
