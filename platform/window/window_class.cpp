/*
 * Registers the shared window class and forwards its messages to the bound WindowBase.
 * RegisterWindowClass checks for an existing class and registers it under a spin lock, so
 * concurrent callers do not both register; every successful call is counted. WindowProc binds the
 * object on WM_NCCREATE, increments dispatched_ for each message, and returns the m.result that
 * HandleMessage filled.
 */
#include "platform/window/window_class.h"

#include <atomic>

#include "platform/sys/spin_lock.h"
#include "platform/sys/system_info.h"
#include "platform/window/window_base.h"

namespace tessar::sys {
namespace {

SpinLock g_classLock;
std::atomic<int> g_registrations{0};

}  // namespace

bool RegisterWindowClass() {
  HMODULE module = GetOwnModule();
  g_classLock.Lock();
  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof(wc);
  // An already registered class counts as success without being registered again.
  if (!GetClassInfoExW(module, kWindowClassName, &wc)) {
    wc = {};
    wc.cbSize = sizeof(wc);
    wc.style = CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS | CS_OWNDC;
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = module;
    wc.lpszClassName = kWindowClassName;
    if (RegisterClassExW(&wc) == 0) {
      // The lock is taken and released by hand, so every return path has to unlock it.
      g_classLock.Unlock();
      return false;
    }
  }
  ++g_registrations;
  g_classLock.Unlock();
  return true;
}

int WindowClassRegistrations() { return g_registrations.load(); }

LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // The user-data check keeps an already bound window from being rebound. Messages that arrive
  // before WM_NCCREATE, such as WM_GETMINMAXINFO, find no object and get default processing.
  if (message == WM_NCCREATE && GetWindowLongPtrW(hwnd, GWLP_USERDATA) == 0) {
    const auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    auto* window = static_cast<WindowBase*>(cs->lpCreateParams);
    if (window != nullptr) {
      window->handle_ = hwnd;
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(window));
    }
  }
  auto* window = reinterpret_cast<WindowBase*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // Windows created without an object, and messages after WM_DESTROY cleared the user data
  // (WM_NCDESTROY), go to the default procedure.
  if (window == nullptr) return DefWindowProcW(hwnd, message, wParam, lParam);
  WindowMessage m;
  m.message = message;
  m.wParam = wParam;
  m.lParam = lParam;
  ++window->dispatched_;
  // HandleMessage's return value is ignored; the answer returned to the system is always m.result.
  window->HandleMessage(m);
  return m.result;
}

}  // namespace tessar::sys
