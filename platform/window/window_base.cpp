/*
 * Turns the messages that WindowProc hands to a bound object into calls on the owner's handler
 * slots. HandleMessage sends the mouse and key ranges to their own methods, maps a fixed set of
 * messages to events, and passes every other message to onMessage. Handlers that may change a
 * value edit a local copy or pointer, which is written back into the system's structure
 * afterwards. The position messages keep x, y, width, height and showState current and raise
 * events only on real changes. Destroy and the WM_DESTROY branch both clear handle_, so the object
 * can create another window later.
 */
#include "platform/window/window_base.h"

#include "platform/sys/system_info.h"
#include "platform/utils/text.h"

namespace tessar::sys {

WindowBase::~WindowBase() { Destroy(); }

bool WindowBase::Create(const std::string& title, int x, int y, int width, int height,
                        const CreateParams& params) {
  const std::wstring wideTitle = tessar::utils::Utf8ToWide(title);
  // Passing this object as lpCreateParams is what lets WindowProc bind it on WM_NCCREATE; the
  // parent only becomes the owner of a top-level window.
  HWND owner = params.parent != nullptr ? params.parent->GetHandle() : nullptr;
  // WindowProc stores the handle on WM_NCCREATE already, so handlers of the
  // creation messages can use it; the result is stored again here.
  handle_ = CreateWindowExW(params.exStyle, params.className, wideTitle.c_str(), params.style, x, y,
                            width, height, owner, nullptr, GetOwnModule(),
                            static_cast<WindowBase*>(this));
  // When onCreate cancels, WM_CREATE answers -1, CreateWindowExW returns NULL, and handle_ ends up
  // NULL here.
  return handle_ != nullptr;
}

void WindowBase::Destroy() {
  // HWND_BROADCAST and HWND_MESSAGE are special handle values, not real windows, so they are never
  // passed to DestroyWindow.
  if (handle_ == nullptr || handle_ == HWND_BROADCAST || handle_ == HWND_MESSAGE) return;
  DestroyWindow(handle_);
  // For a bound window, the WM_DESTROY branch already cleared handle_ during DestroyWindow;
  // clearing it here also covers a window that was never bound.
  handle_ = nullptr;
}

bool WindowBase::Send(WindowMessage& m) {
  if (handle_ == nullptr) return false;
  // Cleared first so that an error left over from earlier calls is not
  // mistaken for a failed send. Handlers run inside the send may set the
  // same error codes (a system call of theirs failing); once the window
  // procedure has seen the message, the send itself succeeded.
  SetLastError(ERROR_SUCCESS);
  const unsigned before = dispatched_;
  m.result = SendMessageW(handle_, m.message, m.wParam, m.lParam);
  const DWORD error = GetLastError();
  // WindowProc increments dispatched_ for every message it gives this object, so any change means
  // the window procedure ran. For example, if before is 5 and the count is now 6, the send
  // succeeded whatever error the handlers left.
  if (dispatched_ != before) return true;
  // The message never reached this object, so only these two errors count as failure; no error, or
  // any other error, counts as sent.
  return error != ERROR_ACCESS_DENIED && error != ERROR_INVALID_WINDOW_HANDLE;
}

LRESULT WindowBase::DefaultProc(const WindowMessage& m) {
  return DefWindowProcW(handle_, m.message, m.wParam, m.lParam);
}

void WindowBase::Raise(Handler<EventArgs&>* handler) {
  if (handler == nullptr) return;
  EventArgs args;
  handler->Invoke(this, args);
}

bool WindowBase::HandleMessage(WindowMessage& m) {
  const UINT message = m.message;
  // WM_MOUSELEAVE lies outside the WM_MOUSEFIRST..WM_MOUSEHWHEEL range, so it is tested
  // separately; mouse and key messages skip the switch below.
  if ((message >= WM_MOUSEFIRST && message <= WM_MOUSEHWHEEL) || message == WM_MOUSELEAVE) {
    OnMouseMessage(m);
    return true;
  }
  if (message >= WM_KEYDOWN && message <= WM_UNICHAR) {
    OnKeyMessage(m);
    return true;
  }
  switch (message) {
    case WM_CREATE:
      OnCreateMessage(m);
      break;
    case WM_DESTROY: {
      Raise(onDestroy);
      // Default processing runs while the window is still bound and handle_ is still valid; the
      // unbinding follows it.
      m.result = DefaultProc(m);
      // Unbind: later messages of this window (WM_NCDESTROY) go straight
      // to the default procedure, and the object may create a new window.
      SetWindowLongPtrW(handle_, GWLP_USERDATA, 0);
      handle_ = nullptr;
      break;
    }
    case WM_ACTIVATE: {
      const WORD state = LOWORD(m.wParam);
      // Only the low word is read, so the minimized flag in the high word is ignored; WA_INACTIVE,
      // and any other state, reports kInactive.
      const ActivateParam param = state == WA_ACTIVE        ? kActive
                                  : state == WA_CLICKACTIVE ? kClickActive
                                                            : kInactive;
      if (onActivate != nullptr) onActivate->Invoke(this, param);
      m.result = DefaultProc(m);
      break;
    }
    case WM_SETFOCUS:
      Raise(onSetFocus);
      m.result = DefaultProc(m);
      break;
    case WM_KILLFOCUS:
      Raise(onKillFocus);
      m.result = DefaultProc(m);
      break;
    case WM_ENABLE:
      Raise(m.wParam != 0 ? onEnable : onDisable);
      m.result = 0;
      break;
    case WM_PAINT:
      OnPaintMessage(m);
      break;
    case WM_CLOSE: {
      CancelArgs args;
      if (onClose != nullptr) onClose->Invoke(this, args);
      // A cancelled close answers 0 without DefWindowProc, which for WM_CLOSE would destroy the
      // window.
      m.result = args.cancel ? 0 : DefaultProc(m);
      break;
    }
    case WM_SETCURSOR:
      // Over the client area the cursor is set on pointer moves instead
      // (cursorKind); answering 1 keeps the system from resetting it.
      m.result = LOWORD(m.lParam) == HTCLIENT ? TRUE : DefaultProc(m);
      break;
    case WM_GETMINMAXINFO:
      OnMinMaxInfo(m);
      break;
    case WM_WINDOWPOSCHANGING:
      OnPositionChanging(m);
      break;
    case WM_WINDOWPOSCHANGED:
      OnPositionChanged(m);
      break;
    case WM_NCCALCSIZE:
      OnNcCalcSize(m);
      break;
    case WM_TIMER:
      if (onTimer != nullptr) onTimer->Invoke(this, static_cast<TimerId>(m.wParam));
      m.result = 0;
      break;
    default: {
      MessageArgs args;
      args.message = &m;
      if (onMessage != nullptr) onMessage->Invoke(this, args);
      // A handler that sets handled also has to set m.result through args.message, because the
      // default procedure is then skipped.
      if (!args.handled) m.result = DefaultProc(m);
      break;
    }
  }
  return true;
}

void WindowBase::OnCreateMessage(WindowMessage& m) {
  const auto* cs = reinterpret_cast<const CREATESTRUCTW*>(m.lParam);
  // The creation size and position seed the cached values, so the onMove and onSize raised below
  // report them, and later position changes are compared against them.
  x = cs->x;
  y = cs->y;
  width = cs->cx;
  height = cs->cy;
  CancelArgs args;
  if (onCreate != nullptr) onCreate->Invoke(this, args);
  if (args.cancel) {
    m.result = -1;  // CreateWindowExW fails and destroys the window
    return;
  }
  Raise(onMove);
  Raise(onSize);
  cursorKind = kCursorArrow;
  m.result = 0;
}

void WindowBase::OnPaintMessage(WindowMessage& m) {
  PAINTSTRUCT ps = {};
  // BeginPaint validates the update region, and EndPaint must follow on every path, or WM_PAINT
  // keeps arriving.
  HDC dc = BeginPaint(handle_, &ps);
  if (onPaint != nullptr) {
    PaintArgs args;
    args.dc = dc;
    args.left = ps.rcPaint.left;
    args.top = ps.rcPaint.top;
    args.right = ps.rcPaint.right;
    args.bottom = ps.rcPaint.bottom;
    onPaint->Invoke(this, args);
  } else {
    RECT area = ps.rcPaint;
    // An empty update rectangle (zero width or zero height) is replaced by the whole client area
    // before filling.
    if (area.left == area.right || area.top == area.bottom) GetClientRect(handle_, &area);
    FillRect(dc, &area, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  }
  EndPaint(handle_, &ps);
  m.result = 0;
}

void WindowBase::OnMinMaxInfo(WindowMessage& m) {
  auto* info = reinterpret_cast<MINMAXINFO*>(m.lParam);
  // The handler edits these copies through pointers. They are written back whether or not a
  // handler ran, so without a handler the system's values pass through unchanged.
  POINT maxSize = info->ptMaxSize;
  POINT maxPosition = info->ptMaxPosition;
  POINT minTrack = info->ptMinTrackSize;
  POINT maxTrack = info->ptMaxTrackSize;
  if (onMinMaxInfo != nullptr) {
    MinMaxArgs args;
    args.maxSize = &maxSize;
    args.maxPosition = &maxPosition;
    args.minTrackSize = &minTrack;
    args.maxTrackSize = &maxTrack;
    onMinMaxInfo->Invoke(this, args);
  }
  info->ptMaxSize = maxSize;
  info->ptMaxPosition = maxPosition;
  info->ptMinTrackSize = minTrack;
  info->ptMaxTrackSize = maxTrack;
  m.result = 0;
}

void WindowBase::OnPositionChanging(WindowMessage& m) {
  auto* pos = reinterpret_cast<WINDOWPOS*>(m.lParam);
  if (onMoving != nullptr) {
    IntPair pair{pos->x, pos->y};
    ChangeArgs args;
    args.value = &pair;
    onMoving->Invoke(this, args);
    if (args.cancel) {
      // A cancel keeps the old position through SWP_NOMOVE; otherwise the handler's pair is used.
      // For example, setting the pair to {0, 0} moves the window to the origin instead.
      pos->flags |= SWP_NOMOVE;
    } else {
      pos->x = pair.first;
      pos->y = pair.second;
    }
  }
  if (onSizing != nullptr) {
    IntPair pair{pos->cx, pos->cy};
    ChangeArgs args;
    args.value = &pair;
    onSizing->Invoke(this, args);
    if (args.cancel) {
      pos->flags |= SWP_NOSIZE;
    } else {
      pos->cx = pair.first;
      pos->cy = pair.second;
    }
  }
  // The placement is also checked while the change is pending; the showState comparison keeps each
  // transition from being raised twice.
  UpdateShowState();
  m.result = 0;
}

void WindowBase::OnPositionChanged(WindowMessage& m) {
  const auto* pos = reinterpret_cast<const WINDOWPOS*>(m.lParam);
  // With SWP_NOMOVE set, the x and y fields carry no new position; unchanged values raise nothing.
  if ((pos->flags & SWP_NOMOVE) == 0 && (pos->x != x || pos->y != y)) {
    x = pos->x;
    y = pos->y;
    Raise(onMove);
  }
  if ((pos->flags & SWP_NOSIZE) == 0 && (pos->cx != width || pos->cy != height)) {
    width = pos->cx;
    height = pos->cy;
    Raise(onSize);
  }
  UpdateShowState();
  // No default processing: WM_MOVE and WM_SIZE are replaced by the events.
  m.result = 0;
}

void WindowBase::UpdateShowState() {
  if (handle_ == nullptr) return;
  WINDOWPLACEMENT placement = {};
  placement.length = sizeof(placement);
  if (!GetWindowPlacement(handle_, &placement)) return;
  int next;
  Handler<EventArgs&>* handler;
  // Other show commands leave showState and the events untouched.
  switch (placement.showCmd) {
    case SW_SHOWNORMAL:
      next = kShowNormal;
      handler = onRestore;
      break;
    case SW_SHOWMINIMIZED:
      next = kShowMinimized;
      handler = onMinimize;
      break;
    case SW_SHOWMAXIMIZED:
      next = kShowMaximized;
      handler = onMaximize;
      break;
    default:
      return;
  }
  if (showState == next) return;
  // The state changes before the handler runs, so position changes the
  // handler itself causes do not report the same transition again.
  showState = next;
  Raise(handler);
}

void WindowBase::OnNcCalcSize(WindowMessage& m) {
  // With a nonzero wParam, lParam points to NCCALCSIZE_PARAMS, whose first rectangle is the
  // proposed window rectangle; with zero, it points to a single RECT.
  RECT* rect = m.wParam != 0 ? &reinterpret_cast<NCCALCSIZE_PARAMS*>(m.lParam)->rgrc[0]
                             : reinterpret_cast<RECT*>(m.lParam);
  const RECT old = *rect;
  m.result = DefaultProc(m);  // computes the client rectangle in place
  // The default result is turned into margins. For example, an old rectangle of {0, 0, 800, 600}
  // that becomes {8, 31, 792, 592} gives left 8, top 31, right 8 and bottom 8. A handler that sets
  // all four to 0 lets the client area cover the whole window, while m.result keeps the default
  // procedure's value.
  int32_t left = rect->left - old.left;
  int32_t top = rect->top - old.top;
  int32_t right = old.right - rect->right;
  int32_t bottom = old.bottom - rect->bottom;
  if (onNcCalcSize != nullptr) {
    MarginArgs args;
    args.left = &left;
    args.top = &top;
    args.right = &right;
    args.bottom = &bottom;
    onNcCalcSize->Invoke(this, args);
  }
  rect->left = old.left + left;
  rect->top = old.top + top;
  rect->right = old.right - right;
  rect->bottom = old.bottom - bottom;
}

}  // namespace tessar::sys
