// The runners of the three modes without the install dialog: -uninstall,
// -simple (folder chooser and message boxes) and -onlygame (message boxes).
// Each owns its installer on the stack for the whole run; leaving the runner
// destroys it, which stops and joins its worker. Exit codes:
//   uninstall: -1 not confirmed, 0 removed, -2 files in use
//   simple:     1 no folder, 2 installer not initialised, 0 done, 3 error
//   game-only:  2 no game package, 0 done, 3 error
#include <windows.h>
#include <shlobj.h>

#include <string>

#include "app/runners.h"
#include "installer/client_installer.h"
#include "installer/game_installer.h"
#include "installer/uninstaller.h"
#include "platform/sys/alertable.h"
#include "platform/utils/text.h"

namespace halcyte {

namespace {

// 卸载, 提示, 是否卸载托利沃游戏管家, 卸载完成, 有文件被占用，无法完成卸载,
// 选择安装路径, 安装完成, 没有找着游戏安装包
const wchar_t kTitleUninstall[] = L"\u5378\u8F7D";
const wchar_t kTitleNotice[] = L"\u63D0\u793A";
const wchar_t kAskUninstall[] =
    L"\u662F\u5426\u5378\u8F7D\u6258\u5229\u6C83\u6E38\u620F\u7BA1\u5BB6";
const wchar_t kUninstalled[] = L"\u5378\u8F7D\u5B8C\u6210";
const wchar_t kFilesInUse[] =
    L"\u6709\u6587\u4EF6\u88AB\u5360\u7528\uFF0C\u65E0\u6CD5\u5B8C\u6210\u5378\u8F7D";
const wchar_t kChooseFolder[] = L"\u9009\u62E9\u5B89\u88C5\u8DEF\u5F84";
const wchar_t kInstalled[] = L"\u5B89\u88C5\u5B8C\u6210";
const wchar_t kNoGamePackage[] = L"\u6CA1\u6709\u627E\u7740\u6E38\u620F\u5B89\u88C5\u5305";

// The chosen folder, or empty when the user cancelled or picked something
// that is not a file-system folder.
std::wstring ChooseFolder() {
  BROWSEINFOW info = {};
  info.hwndOwner = nullptr;
  info.lpszTitle = kChooseFolder;
  info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_DONTGOBELOWDOMAIN | BIF_NEWDIALOGSTYLE;
  // The new dialog style hosts COM objects: the thread needs COM.
  HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  PIDLIST_ABSOLUTE item = SHBrowseForFolderW(&info);
  wchar_t path[MAX_PATH] = {};
  BOOL ok = FALSE;
  if (item) {
    ok = SHGetPathFromIDListW(item, path);
    CoTaskMemFree(item);
  }
  if (SUCCEEDED(com)) CoUninitialize();
  if (!ok || !path[0]) return std::wstring();
  return path;
}

// Some shells return the folder with a trailing backslash (always for a
// drive root): joining must not double it.
std::string JoinProductFolder(const std::string& folder) {
  std::string dir = folder;
  while (!dir.empty() && (dir.back() == '\\' || dir.back() == '/')) dir.pop_back();
  return dir + "\\TollivoManager";
}

// Polls every 100 ms until the done stage or an error; returns the error.
template <typename T>
int32_t WaitForInstaller(const T& installer, int32_t doneStage) {
  for (;;) {
    if (installer.stage() == doneStage) break;
    if (installer.error() != 0) break;
    tessar::sys::AlertableSleep(100);
  }
  return installer.error();
}

void ShowErrorCode(int32_t code) {
  std::string text = tessar::utils::FormatString("%d", code);
  MessageBoxA(nullptr, text.c_str(), "Error Code", MB_OK | MB_ICONERROR);
}

}  // namespace

int RunUninstall() {
  if (MessageBoxW(nullptr, kAskUninstall, kTitleUninstall, MB_YESNO | MB_ICONINFORMATION) != IDYES)
    return -1;
  Uninstaller uninstaller;
  PackageVersion none = 0;
  if (uninstaller.Run(none)) {
    MessageBoxW(nullptr, kUninstalled, kTitleUninstall, MB_OK | MB_ICONINFORMATION);
    return 0;
  }
  MessageBoxW(nullptr, kFilesInUse, kTitleUninstall, MB_OK | MB_ICONWARNING);
  return -2;
}

int RunSimple() {
  std::wstring folder = ChooseFolder();
  if (folder.empty()) return 1;
  std::string dir = JoinProductFolder(tessar::utils::WideToUtf8(folder));
  int32_t error = 0;
  {
    ClientInstaller installer;
    if (!installer.Init()) return 2;
    installer.Start(dir);
    error = WaitForInstaller(installer, kClientDone);
    if (error == 0) {
      MessageBoxW(nullptr, kInstalled, kTitleNotice, MB_OK | MB_ICONINFORMATION);
      return 0;
    }
    ShowErrorCode(error);
  }
  return 3;
}

int RunOnlyGame() {
  GameInstaller installer;
  if (!installer.Init()) {
    MessageBoxW(nullptr, kNoGamePackage, kTitleNotice, MB_OK | MB_ICONINFORMATION);
    return 2;
  }
  installer.Start();
  int32_t error = WaitForInstaller(installer, kGameDone);
  if (error == 0) {
    MessageBoxW(nullptr, kInstalled, kTitleNotice, MB_OK | MB_ICONINFORMATION);
    return 0;
  }
  ShowErrorCode(error);
  return 3;
}

}  // namespace halcyte
