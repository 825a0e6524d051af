#include "shell/desktop_launch.h"

#include <windows.h>
#include <exdisp.h>
#include <oleauto.h>
#include <servprov.h>
#include <shldisp.h>
#include <shlguid.h>
#include <shlobj.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "shell/com_ref.h"
#include "platform/sys/scoped_handle.h"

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

// True only when the token says it is not elevated; a token that cannot be
// asked counts as elevated.
bool IsUnelevated(HANDLE token) {
  TOKEN_ELEVATION elevation = {};
  DWORD size = 0;
  return GetTokenInformation(token, TokenElevation, &elevation, sizeof(elevation), &size) &&
         elevation.TokenIsElevated == 0;
}

// Whether the process owning |window| runs unelevated (false when that
// cannot be told).
bool WindowProcessUnelevated(HWND window) {
  DWORD pid = 0;
  if (!window || !GetWindowThreadProcessId(window, &pid) || !pid) return false;
  tessar::sys::ScopedHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  HANDLE raw = nullptr;
  if (!process || !OpenProcessToken(process.get(), TOKEN_QUERY, &raw)) return false;
  tessar::sys::ScopedHandle token(raw);
  return IsUnelevated(token.get());
}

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
  // A shell that runs elevated (UAC off, or a shell started as
  // administrator) would start the program elevated too.
  if (!WindowProcessUnelevated(reinterpret_cast<HWND>(static_cast<LONG_PTR>(desktopHwnd))))
    return {};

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

namespace {

using tessar::sys::ScopedHandle;

// A primary token made from |source| that a process can be created with.
ScopedHandle PrimaryFrom(HANDLE source) {
  HANDLE primary = nullptr;
  if (!DuplicateTokenEx(source,
                        TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_ASSIGN_PRIMARY | TOKEN_ADJUST_DEFAULT |
                            TOKEN_ADJUST_SESSIONID,
                        nullptr, SecurityImpersonation, TokenPrimary, &primary)) {
    return ScopedHandle();
  }
  return ScopedHandle(primary);
}

// The desktop user's token: that of the process owning the shell window
// (Explorer runs as the signed-in user), else this process's linked token
// (the same user's unelevated half). Never an elevated token.
ScopedHandle SignedInUserToken(std::string* why) {
  HWND shell = GetShellWindow();
  DWORD pid = 0;
  if (shell) GetWindowThreadProcessId(shell, &pid);
  if (pid) {
    ScopedHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    HANDLE raw = nullptr;
    if (process && OpenProcessToken(process.get(), TOKEN_QUERY | TOKEN_DUPLICATE, &raw)) {
      ScopedHandle shellToken(raw);
      ScopedHandle primary = PrimaryFrom(shellToken.get());
      if (primary && IsUnelevated(primary.get())) return primary;
    }
  }
  HANDLE own = nullptr;
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &own)) {
    ScopedHandle self(own);
    TOKEN_LINKED_TOKEN linked = {};
    DWORD size = 0;
    if (GetTokenInformation(self.get(), TokenLinkedToken, &linked, sizeof(linked), &size)) {
      ScopedHandle linkedToken(linked.LinkedToken);
      ScopedHandle primary = PrimaryFrom(linkedToken.get());
      if (primary && IsUnelevated(primary.get())) return primary;
    }
  }
  if (why) *why = "no shell window and no unelevated linked token";
  return ScopedHandle();
}

bool EndsWithExe(const std::wstring& path) {
  return path.size() > 4 &&
         CompareStringOrdinal(path.c_str() + path.size() - 4, 4, L".exe", 4, TRUE) == CSTR_EQUAL;
}

}  // namespace

bool LaunchWithUserToken(const std::wstring& target, std::string* why) {
  ScopedHandle token = SignedInUserToken(why);
  if (!token) return false;
  std::wstring application;
  std::wstring commandLine;
  if (EndsWithExe(target)) {
    application = target;
    commandLine = L"\"" + target + L"\"";
  } else {
    wchar_t system[MAX_PATH];
    UINT length = GetSystemDirectoryW(system, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
      if (why) *why = "no system folder";
      return false;
    }
    application = std::wstring(system) + L"\\rundll32.exe";
    // The handler takes the rest of the line as it is.
    commandLine = L"\"" + application + L"\" url.dll,FileProtocolHandler " + target;
  }
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  startup.lpDesktop = const_cast<wchar_t*>(L"winsta0\\default");
  PROCESS_INFORMATION info = {};
  std::vector<wchar_t> line(commandLine.begin(), commandLine.end());
  line.push_back(L'\0');
  BOOL started = CreateProcessAsUserW(token.get(), application.c_str(), line.data(), nullptr,
                                      nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr,
                                      &startup, &info);
  if (!started && GetLastError() == ERROR_PRIVILEGE_NOT_HELD) {
    // Administrators may lack the right to assign a primary token; the
    // secondary logon service makes the process for them.
    started = CreateProcessWithTokenW(token.get(), 0, application.c_str(), line.data(),
                                      CREATE_SUSPENDED, nullptr, nullptr, &startup, &info);
  }
  if (!started) {
    if (why) *why = "the process could not be created (error " + std::to_string(GetLastError()) + ")";
    return false;
  }
  ScopedHandle process(info.hProcess);
  ScopedHandle thread(info.hThread);
  // Whatever the system did with the token: the program runs only when its
  // own token is not elevated.
  HANDLE raw = nullptr;
  bool unelevated = false;
  if (OpenProcessToken(process.get(), TOKEN_QUERY, &raw)) {
    ScopedHandle childToken(raw);
    unelevated = IsUnelevated(childToken.get());
  }
  if (!unelevated) {
    TerminateProcess(process.get(), 1);
    if (why) *why = "the new process would have run elevated";
    return false;
  }
  ResumeThread(thread.get());
  return true;
}

LaunchRoute LaunchAsDesktopUser(const std::wstring& target, std::string* why) {
  if (LaunchThroughDesktopShell(target)) return LaunchRoute::kDesktopShell;
  return LaunchWithUserToken(target, why) ? LaunchRoute::kUserToken : LaunchRoute::kNone;
}

}  // namespace halcyte
