// WindowBase: a top-level window of class "TS_WINDOW" that turns the
// messages it understands into typed events for handler objects.
//
// Ownership: the object must outlive its native window (the window
// procedure reaches it through the window's user data). Handlers in the
// on... slots are not owned; the owner assigns them directly and keeps
// them alive while the window exists. Mind the order of destruction: the
// destructor destroys a window that still exists, and that raises
// onDestroy (and may raise activation and focus events), so handlers must
// outlive the window object or the owner calls Destroy() first. The
// window draws nothing itself:
// its owner paints in onPaint (without a handler the update area is
// filled white).
//
// Threading: a window belongs to the thread that created it; every handler
// runs on that thread, inside message dispatch.
#pragma once

#include <windows.h>

#include <string>

#include "platform/window/window.h"
#include "platform/window/event_handler.h"
#include "platform/window/window_events.h"

namespace tessar::sys {

struct CreateParams {
  const wchar_t* className = L"TS_WINDOW";
  DWORD style = 0;
  DWORD exStyle = 0;
  Window* parent = nullptr;  // owner window, may be NULL
};

// WindowBase::cursorKind values.
enum CursorKind {
  kCursorNone = 0,
  kCursorArrow = 1,
  kCursorHand = 2,
  kCursorText = 3,
  kCursorWait = 4,
  kCursorNo = 5,
  kCursorSizeNwse = 6,
};

// WindowBase::showState values.
enum ShowState { kShowNormal = 0, kShowMinimized = 1, kShowMaximized = 2 };

class WindowBase : public Window {
 public:
  // The event records, as owners name them.
  using CancelArgs = sys::CancelArgs;
  using ActivateParam = sys::ActivateParam;
  using PaintArgs = sys::PaintArgs;
  using EventArgs = sys::EventArgs;
  using MessageArgs = sys::MessageArgs;
  using MarginArgs = sys::MarginArgs;
  using ChangeArgs = sys::ChangeArgs;
  using MinMaxArgs = sys::MinMaxArgs;

  template <class Args>
  using Handler = tessar::utils::EventHandler<Args>;

  WindowBase() = default;
  // Destroys the native window if it still exists.
  ~WindowBase() override;

  // Creates the native window; `title` is UTF-8. The window is bound to
  // this object before the first message reaches it. False when no window
  // resulted (also when onCreate cancelled). RegisterWindowClass first.
  bool Create(const std::string& title, int x, int y, int width, int height,
              const CreateParams& params);

  // DestroyWindow if a window exists (onDestroy runs, the handle clears).
  void Destroy();

  // SendMessageW into m.result. False without a window, or when the
  // message never reached the window procedure and the last error is
  // ERROR_ACCESS_DENIED or ERROR_INVALID_WINDOW_HANDLE. (An error that the
  // handlers themselves left behind does not count as a failed send.)
  bool Send(WindowMessage& m);

  // Routes one message to its event; fills m.result. Always true.
  virtual bool HandleMessage(WindowMessage& m);

  // Last known position and outer size (from creation and from completed
  // position changes).
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  int showState = kShowNormal;  // ShowState
  // Cursor shown while the pointer moves over the client area (CursorKind;
  // other values leave the cursor alone). 1 after creation.
  int cursorKind = kCursorNone;
  bool tracking = false;  // a pointer-leave notification is requested

  Handler<CancelArgs&>* onCreate = nullptr;  // cancel: creation fails
  Handler<EventArgs&>* onDestroy = nullptr;
  Handler<CancelArgs&>* onClose = nullptr;   // cancel: the window stays
  Handler<ChangeArgs&>* onMoving = nullptr;  // x, y about to change
  Handler<EventArgs&>* onMove = nullptr;
  Handler<ChangeArgs&>* onSizing = nullptr;  // width, height about to change
  Handler<EventArgs&>* onSize = nullptr;
  Handler<EventArgs&>* onMinimize = nullptr;
  Handler<EventArgs&>* onMaximize = nullptr;
  Handler<EventArgs&>* onRestore = nullptr;
  Handler<MinMaxArgs&>* onMinMaxInfo = nullptr;
  Handler<MarginArgs&>* onNcCalcSize = nullptr;
  Handler<PaintArgs&>* onPaint = nullptr;
  Handler<MouseEvent&>* onMouseMove = nullptr;
  Handler<MouseEvent&>* onMouseDoubleClick = nullptr;
  Handler<MouseEvent&>* onMouseUp = nullptr;
  Handler<MouseEvent&>* onMouseDown = nullptr;
  Handler<MouseEvent&>* onMouseEnter = nullptr;
  Handler<MouseEvent&>* onMouseLeave = nullptr;
  Handler<MouseEvent&>* onMouseWheel = nullptr;
  Handler<ActivateParam>* onActivate = nullptr;
  Handler<EventArgs&>* onSetFocus = nullptr;
  Handler<EventArgs&>* onKillFocus = nullptr;
  Handler<EventArgs&>* onEnable = nullptr;
  Handler<EventArgs&>* onDisable = nullptr;
  Handler<MessageArgs&>* onMessage = nullptr;  // every message not listed above
  Handler<TextEvent&>* onChar = nullptr;
  Handler<KeyEvent&>* onKeyUp = nullptr;
  Handler<KeyEvent&>* onKeyDown = nullptr;
  Handler<TimerId>* onTimer = nullptr;

 protected:
  LRESULT DefaultProc(const WindowMessage& m);

 private:
  friend LRESULT CALLBACK WindowProc(HWND, UINT, WPARAM, LPARAM);

  void OnMouseMessage(WindowMessage& m);
  void OnKeyMessage(WindowMessage& m);
  void OnCreateMessage(WindowMessage& m);
  void OnPaintMessage(WindowMessage& m);
  void OnMinMaxInfo(WindowMessage& m);
  void OnPositionChanging(WindowMessage& m);
  void OnPositionChanged(WindowMessage& m);
  void OnNcCalcSize(WindowMessage& m);
  void UpdateShowState();
  void ApplyCursor();
  void Raise(Handler<EventArgs&>* handler);

  unsigned dispatched_ = 0;  // messages WindowProc handed to this object
};

}  // namespace tessar::sys
