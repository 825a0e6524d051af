// Window: the root of the top-level window classes. It only remembers the
// native window handle; WindowBase (window_base.h) creates, routes and
// destroys it.
#pragma once

#include <windows.h>

#include "platform/base/ref_count_object.h"

namespace tessar::sys {

class Window : public tessar::base::BaseObject {
 public:
  Window() = default;
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;
  virtual ~Window() = default;

  // NULL while there is no native window (before Create, after WM_DESTROY).
  HWND GetHandle() const { return handle_; }

 protected:
  friend LRESULT CALLBACK WindowProc(HWND, UINT, WPARAM, LPARAM);

  HWND handle_ = nullptr;
};

}  // namespace tessar::sys
