// Desktop composition (glass frame) through the desktop window manager
// library, which is loaded at run time: systems without it simply report
// composition as disabled.
//
// dwmapi.dll is loaded only from the system folder (never from the
// application or current folder, where a planted copy could sit), once,
// and stays loaded for the life of the process.
#pragma once

#include <windows.h>

#include "platform/sys/scoped_handle.h"
#include "platform/window/window.h"

namespace tessar::sys {

// The two functions of one loaded copy of a desktop window manager
// library. Exposed for tests, which load a missing library to see the
// fallback; product code uses the free functions below.
class DwmLibrary {
 public:
  // Loads `dllName` (a bare file name) from the system folder. A missing
  // library or function leaves the object unloaded.
  explicit DwmLibrary(const wchar_t* dllName);
  ~DwmLibrary();
  DwmLibrary(const DwmLibrary&) = delete;
  DwmLibrary& operator=(const DwmLibrary&) = delete;

  bool IsLoaded() const { return isEnabled_ != nullptr && extendFrame_ != nullptr; }
  // False when unloaded; a failing query counts as enabled.
  bool IsCompositionEnabled() const;
  // Extends the frame over the whole window (margins -1) when composition
  // is enabled; false otherwise or when the call fails.
  bool ExtendFrameIntoClient(HWND window) const;

 private:
  using IsEnabledFn = HRESULT(WINAPI*)(BOOL*);
  using ExtendFrameFn = HRESULT(WINAPI*)(HWND, const void* margins);

  ScopedModule module_;
  IsEnabledFn isEnabled_ = nullptr;
  ExtendFrameFn extendFrame_ = nullptr;
};

// Whether desktop composition is on; false without the library.
bool IsCompositionEnabled();

// Makes the whole window frame (margins -1) when composition is enabled.
bool ExtendFrameIntoClient(Window& window);

}  // namespace tessar::sys
