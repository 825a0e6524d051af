// WindowBase's mouse and keyboard messages.
#include "platform/window/window_base.h"

namespace tessar::sys {
namespace {

// Maps the MK_ flags of a mouse message's wParam to MouseButton bits; for example
// MK_LBUTTON|MK_MBUTTON gives kMouseLeft|kMouseMiddle, 0x500000.
int ButtonsFrom(WPARAM wParam) {
  int buttons = 0;
  if (wParam & MK_LBUTTON) buttons |= kMouseLeft;
  if (wParam & MK_RBUTTON) buttons |= kMouseRight;
  if (wParam & MK_MBUTTON) buttons |= kMouseMiddle;
  if (wParam & MK_XBUTTON1) buttons |= kMouseX1;
  if (wParam & MK_XBUTTON2) buttons |= kMouseX2;
  return buttons;
}

// The high bit means the key is down at the moment of the call, not when the message was queued.
bool KeyHeld(int vk) { return (GetAsyncKeyState(vk) & 0x8000) != 0; }

// Either the left or the right key of a pair sets the bit, so Shift held on either side gives
// kKeyShift.
int Modifiers() {
  int modifiers = 0;
  if (KeyHeld(VK_LSHIFT) || KeyHeld(VK_RSHIFT)) modifiers |= kKeyShift;
  if (KeyHeld(VK_LCONTROL) || KeyHeld(VK_RCONTROL)) modifiers |= kKeyCtrl;
  if (KeyHeld(VK_LMENU) || KeyHeld(VK_RMENU)) modifiers |= kKeyAlt;
  return modifiers;
}

// The system cursors of the cursor kinds 1 to 6, loaded on first use and
// kept (shared system cursors need no release).
HCURSOR SystemCursor(int kind) {
  static const LPCWSTR kIds[] = {IDC_ARROW, IDC_HAND, IDC_IBEAM, IDC_WAIT, IDC_NO, IDC_SIZENWSE};
  static HCURSOR cursors[6] = {};
  // kind must be 1 to 6, since it indexes both tables at kind - 1; ApplyCursor checks the range
  // before calling.
  HCURSOR& cursor = cursors[kind - 1];
  if (cursor == nullptr) cursor = LoadCursorW(nullptr, kIds[kind - 1]);
  return cursor;
}

}  // namespace

void WindowBase::ApplyCursor() {
  // kCursorNone hides the pointer; a kind outside the arrow to size range leaves the current
  // cursor unchanged.
  if (cursorKind == kCursorNone) {
    SetCursor(nullptr);
  } else if (cursorKind >= kCursorArrow && cursorKind <= kCursorSizeNwse) {
    SetCursor(SystemCursor(cursorKind));
  }
}

void WindowBase::OnMouseMessage(WindowMessage& m) {
  m.result = 0;  // never default processing for this range
  MouseEvent base;
  base.x = static_cast<int16_t>(LOWORD(m.lParam));
  base.y = static_cast<int16_t>(HIWORD(m.lParam));
  base.buttons = ButtonsFrom(m.wParam);

  // The first mouse message after a leave, or the first ever, arms TME_LEAVE so WM_MOUSELEAVE will
  // arrive, and raises enter before the message's own event. If TrackMouseEvent fails, tracking
  // stays false and enter fires again on the next message.
  if (m.message != WM_MOUSELEAVE && !tracking) {
    TRACKMOUSEEVENT track = {};
    track.cbSize = sizeof(track);
    track.dwFlags = TME_LEAVE;
    track.hwndTrack = handle_;
    track.dwHoverTime = HOVER_DEFAULT;
    tracking = TrackMouseEvent(&track) != FALSE;
    if (onMouseEnter != nullptr) {
      MouseEvent enter = base;
      enter.type = kMouseEnter;
      onMouseEnter->Invoke(this, enter);
    }
  }

  MouseEvent e = base;
  Handler<MouseEvent&>* handler = nullptr;
  switch (m.message) {
    case WM_MOUSEMOVE:
      e.type = kMouseMove;
      if (onMouseMove != nullptr) onMouseMove->Invoke(this, e);
      // This runs after the move handler, so a cursorKind the handler changed shows at once.
      ApplyCursor();
      return;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
      e.type = kMouseDown;
      e.button = m.message == WM_LBUTTONDOWN ? kMouseLeft : kMouseRight;
      handler = onMouseDown;
      break;
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
      e.type = kMouseUp;
      e.button = m.message == WM_LBUTTONUP ? kMouseLeft : kMouseRight;
      handler = onMouseUp;
      break;
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDBLCLK:
      e.type = kMouseDoubleClick;
      e.button = m.message == WM_LBUTTONDBLCLK ? kMouseLeft : kMouseRight;
      handler = onMouseDoubleClick;
      break;
    case WM_MOUSEWHEEL:
      e.type = kMouseWheel;
      // The signed high word holds the delta: one notch forward is +120, one notch back is -120.
      e.wheelDeltaY = static_cast<int16_t>(HIWORD(m.wParam));
      handler = onMouseWheel;
      break;
    case WM_MOUSEHWHEEL:
      e.type = kMouseWheel;
      e.wheelDeltaX = static_cast<int16_t>(HIWORD(m.wParam));
      handler = onMouseWheel;
      break;
    case WM_MOUSELEAVE:
      e.type = kMouseLeave;
      if (onMouseLeave != nullptr) onMouseLeave->Invoke(this, e);
      // Cleared after the handler so the next mouse message re-arms tracking and raises enter
      // again.
      tracking = false;
      return;
    default:
      return;  // middle and extra buttons: no event
  }
  if (handler != nullptr) handler->Invoke(this, e);
}

void WindowBase::OnKeyMessage(WindowMessage& m) {
  switch (m.message) {
    case WM_KEYDOWN:
    case WM_KEYUP: {
      KeyEvent e;
      e.type = m.message == WM_KEYDOWN ? kKeyDown : kKeyUp;
      // The virtual key and the modifier bits are or-ed together; 'A' (0x41) with Ctrl held gives
      // 0x20041.
      e.key = static_cast<int>(m.wParam) | Modifiers();
      Handler<KeyEvent&>* handler = m.message == WM_KEYDOWN ? onKeyDown : onKeyUp;
      if (handler != nullptr) handler->Invoke(this, e);
      m.result = 0;
      break;
    }
    case WM_CHAR: {
      TextEvent e;
      e.ch = static_cast<wchar_t>(LOWORD(m.wParam));
      if (onChar != nullptr) onChar->Invoke(this, e);
      m.result = 0;
      break;
    }
    default:
      // The default window procedure answers every other keyboard message.
      m.result = DefaultProc(m);  // system keys, dead keys, WM_UNICHAR
      break;
  }
}

}  // namespace tessar::sys
