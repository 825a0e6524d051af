#include "platform/window/composition.h"

#include "platform/sys/system_info.h"

namespace tessar::sys {
namespace {

// The layout of dwmapi's MARGINS (uxtheme.h), kept here to avoid pulling
// in the theme headers.
struct FrameMargins {
  int left;
  int right;
  int top;
  int bottom;
};

template <class Fn>
Fn ProcAddress(HMODULE module, const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

const DwmLibrary& Dwm() {
  // Probed once; the library then stays loaded for the life of the process.
  static const DwmLibrary* library = new DwmLibrary(L"dwmapi.dll");
  return *library;
}

}  // namespace

DwmLibrary::DwmLibrary(const wchar_t* dllName) {
  module_ = LoadSystemLibrary(dllName);
  if (!module_) return;
  isEnabled_ = ProcAddress<IsEnabledFn>(module_.get(), "DwmIsCompositionEnabled");
  extendFrame_ = ProcAddress<ExtendFrameFn>(module_.get(), "DwmExtendFrameIntoClientArea");
}

DwmLibrary::~DwmLibrary() = default;

bool DwmLibrary::IsCompositionEnabled() const {
  if (!IsLoaded()) return false;
  BOOL enabled = TRUE;
  isEnabled_(&enabled);
  return enabled == TRUE;
}

bool DwmLibrary::ExtendFrameIntoClient(HWND window) const {
  if (!IsCompositionEnabled()) return false;
  const FrameMargins margins = {-1, -1, -1, -1};
  return SUCCEEDED(extendFrame_(window, &margins));
}

bool IsCompositionEnabled() { return Dwm().IsCompositionEnabled(); }

bool ExtendFrameIntoClient(Window& window) {
  return Dwm().ExtendFrameIntoClient(window.GetHandle());
}

}  // namespace tessar::sys
