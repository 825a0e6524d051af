// Where to place a top-level window: the work area of the monitor that
// holds the taskbar.
#pragma once

#include <windows.h>

namespace tessar::sys {

// The work area (rcWork) of the taskbar's monitor, or of the desktop
// window's monitor without a taskbar; {0, 0, 800, 600} when no monitor
// information is available.
RECT GetTaskbarWorkArea();

}  // namespace tessar::sys
