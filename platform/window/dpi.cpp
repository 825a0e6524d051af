/*
 * Finds the DPI a window should scale by. It prefers the per-window and per-monitor answers from
 * system calls that are looked up at run time, and falls back to the screen DPI from GDI, or 96
 * when even that fails. Each lookup is done once and cached in a function-local static.
 */
#include "platform/window/dpi.h"

#include "platform/sys/system_info.h"

namespace tessar::sys {
namespace {

using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
// shcore's GetDpiForMonitor; the DPI type 0 is MDT_EFFECTIVE_DPI.
using GetDpiForMonitorFn = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);

template <class Fn>
Fn ProcAddress(HMODULE module, const char* name) {
  // A missing module (no handle, or a failed system load) yields a null function without calling
  // GetProcAddress, and callers then take the screen fallback.
  if (module == nullptr) return nullptr;
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

GetDpiForWindowFn WindowDpiCall() {
  // user32 is always loaded; looked up once.
  static const GetDpiForWindowFn fn =
      ProcAddress<GetDpiForWindowFn>(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow");
  return fn;
}

GetDpiForMonitorFn MonitorDpiCall() {
  // Probed once; shcore then stays loaded for the life of the process.
  static const GetDpiForMonitorFn fn = ProcAddress<GetDpiForMonitorFn>(
      LoadSystemLibrary(L"shcore.dll").release(), "GetDpiForMonitor");
  return fn;
}

}  // namespace

int GetScreenDpi() {
  HDC screen = GetDC(nullptr);
  if (screen == nullptr) return 96;
  int dpi = GetDeviceCaps(screen, LOGPIXELSX);
  ReleaseDC(nullptr, screen);
  return dpi > 0 ? dpi : 96;
}

int GetWindowDpi(HWND window) {
  if (GetDpiForWindowFn fn = WindowDpiCall()) {
    // A null window is never passed to the call; it and a 0 result both fall through to
    // GetScreenDpi.
    UINT dpi = window != nullptr ? fn(window) : 0;
    if (dpi > 0) return static_cast<int>(dpi);
  }
  return GetScreenDpi();
}

int GetDpiForArea(const RECT& area) {
  if (GetDpiForMonitorFn fn = MonitorDpiCall()) {
    HMONITOR monitor = MonitorFromRect(&area, MONITOR_DEFAULTTOPRIMARY);
    UINT x = 0, y = 0;
    // Only the horizontal DPI is returned; a failed call or an x of 0 falls back to the screen
    // DPI.
    if (monitor != nullptr && SUCCEEDED(fn(monitor, 0, &x, &y)) && x > 0) {
      return static_cast<int>(x);
    }
  }
  return GetScreenDpi();
}

}  // namespace tessar::sys
