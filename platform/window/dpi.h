// The DPI a window is drawn at. The executable declares itself per-monitor
// DPI aware (its manifest), so the system neither stretches its windows nor
// lies about their size: the window scales itself to what these report.
//
// The newer calls are looked up at run time (GetDpiForWindow from Windows
// 10 1607, GetDpiForMonitor from 8.1); older systems report the screen's
// one DPI (LOGPIXELSX), which is also what they scale everything by.
#pragma once

#include <windows.h>

namespace tessar::sys {

// The DPI of |window| (its monitor's on Windows 10), or the screen's.
int GetWindowDpi(HWND window);
// The DPI of the monitor that holds most of |area| (the place a window is
// about to be created), or the screen's.
int GetDpiForArea(const RECT& area);
// The screen's DPI as GDI reports it (96 when that fails).
int GetScreenDpi();

}  // namespace tessar::sys
