/*
 * Finds the work area of the taskbar's monitor by locating the tray window (or, failing that, the
 * desktop window) and asking the system for that monitor's rcWork, falling back to a fixed 800x600
 * rectangle whenever a step fails.
 */
#include "platform/window/work_area.h"

namespace tessar::sys {

RECT GetTaskbarWorkArea() {
  const RECT fallback = {0, 0, 800, 600};
  HWND window = FindWindowW(L"Shell_TrayWnd", nullptr);
  if (window == nullptr) window = GetDesktopWindow();
  if (window == nullptr) return fallback;
  // MONITOR_DEFAULTTOPRIMARY makes a window that lies on no monitor resolve to the primary one.
  HMONITOR monitor = MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY);
  if (monitor == nullptr) return fallback;
  MONITORINFO info = {};
  info.cbSize = sizeof(info);
  if (!GetMonitorInfoW(monitor, &info)) return fallback;
  return info.rcWork;
}

}  // namespace tessar::sys
