#include "shell/desktop_launch.h"

#include <windows.h>
#include <exdisp.h>
#include <oleauto.h>
#include <servprov.h>
#include <shldisp.h>
#include <shlguid.h>
#include <shlobj.h>
#include <shellapi.h>

#include "shell/com_ref.h"

// shellapi.h maps ShellExecute to ShellExecuteW, which would rename the
// IShellDispatch2 method below.
#undef ShellExecute

namespace halcyte {
namespace {

// Owns a VARIANT and clears it when dropped.
struct Variant {
  VARIANT v;
  Variant() { VariantInit(&v); }
  ~Variant() { VariantClear(&v); }
  Variant(const Variant&) = delete;
  Variant& operator=(const Variant&) = delete;
};

// Walks from the desktop's shell window to its IShellDispatch2:
// shell windows -> desktop window's dispatch -> top-level browser ->
// active view -> the view's background dispatch -> Application.
ComRef<IShellDispatch2> DesktopShellDispatch() {
  ComRef<IShellWindows> windows;
  if (FAILED(CoCreateInstance(CLSID_ShellWindows, nullptr, CLSCTX_LOCAL_SERVER, IID_IShellWindows,
                              windows.put_void()))) {
    return {};
  }
  Variant location;
  location.v.vt = VT_I4;
  location.v.lVal = CSIDL_DESKTOP;
  Variant empty;
  long desktopHwnd = 0;
  ComRef<IDispatch> desktop;
  HRESULT hr = windows->FindWindowSW(&location.v, &empty.v, SWC_DESKTOP, &desktopHwnd,
                                     SWFO_NEEDDISPATCH, desktop.put());
  if (hr != S_OK || !desktop) return {};  // S_FALSE: no desktop window registered

  ComRef<IServiceProvider> services;
  if (FAILED(desktop->QueryInterface(IID_IServiceProvider, services.put_void()))) return {};
  ComRef<IShellBrowser> browser;
  if (FAILED(services->QueryService(SID_STopLevelBrowser, IID_IShellBrowser, browser.put_void()))) {
    return {};
  }
  ComRef<IShellView> view;
  if (FAILED(browser->QueryActiveShellView(view.put())) || !view) return {};
  ComRef<IDispatch> background;
  if (FAILED(view->GetItemObject(SVGIO_BACKGROUND, IID_IDispatch, background.put_void())))
    return {};
  ComRef<IShellFolderViewDual> folderView;
  if (FAILED(background->QueryInterface(IID_IShellFolderViewDual, folderView.put_void())))
    return {};
  ComRef<IDispatch> application;
  if (FAILED(folderView->get_Application(application.put())) || !application) return {};
  ComRef<IShellDispatch2> shell;
  if (FAILED(application->QueryInterface(IID_IShellDispatch2, shell.put_void()))) return {};
  return shell;
}

}  // namespace

bool LaunchThroughDesktopShell(const std::wstring& target) {
  ComRef<IShellDispatch2> shell = DesktopShellDispatch();
  if (!shell) return false;
  BSTR file = SysAllocString(target.c_str());
  if (!file) return false;
  Variant args, dir, verb, show;  // empty arguments and folder
  verb.v.vt = VT_BSTR;
  verb.v.bstrVal = SysAllocString(L"open");
  show.v.vt = VT_I4;
  show.v.lVal = SW_SHOWNORMAL;
  HRESULT hr = shell->ShellExecute(file, args.v, dir.v, verb.v, show.v);
  SysFreeString(file);
  return SUCCEEDED(hr);
}

LaunchRoute LaunchAsDesktopUser(const std::wstring& target) {
  if (LaunchThroughDesktopShell(target)) return LaunchRoute::kDesktopShell;
  HINSTANCE r = ShellExecuteW(nullptr, L"open", target.c_str(), nullptr, nullptr, SW_SHOW);
  return reinterpret_cast<INT_PTR>(r) > 32 ? LaunchRoute::kDirect : LaunchRoute::kNone;
}

}  // namespace halcyte
