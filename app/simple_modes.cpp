// The runners of the three modes without the install dialog: -uninstall,
// -simple (folder chooser and message boxes) and -onlygame (message boxes).
// Each owns its installer on the stack for the whole run; leaving the runner
// destroys it, which stops and joins its worker. Exit codes: app/runners.h.
#include <windows.h>

#include <string>

#include "app/installer_wait.h"
#include "app/runners.h"
#include "shell/product.h"
#include "shell/shell_helpers.h"
#include "installer/client_installer.h"
#include "installer/game_installer.h"
#include "installer/uninstaller.h"
#include "platform/utils/text.h"

namespace halcyte {

namespace {

const wchar_t kTitleUninstall[] = L"卸载";
const wchar_t kAskUninstall[] = L"是否卸载" TOLLIVO_DISPLAY_NAME;
const wchar_t kUninstalled[] = L"卸载完成";
const wchar_t kFilesInUse[] = L"有文件被占用，无法完成卸载";
const wchar_t kInstalled[] = L"安装完成";
const wchar_t kNoGamePackage[] = L"没有找着游戏安装包";

// Some shells return the folder with a trailing backslash (always for a
// drive root): joining must not double it.
std::string JoinProductFolder(const std::string& folder) {
  std::string dir = folder;
  while (!dir.empty() && (dir.back() == '\\' || dir.back() == '/')) dir.pop_back();
  return dir + "\\" + kProductFolder;
}

void ShowErrorCode(int32_t code) {
  std::string text = tessar::utils::FormatString("%d", code);
  MessageBoxA(nullptr, text.c_str(), "Error Code", MB_OK | MB_ICONERROR);
}

}  // namespace

int RunUninstall() {
  if (MessageBoxW(nullptr, kAskUninstall, kTitleUninstall, MB_YESNO | MB_ICONINFORMATION) != IDYES)
    return kExitUninstallDeclined;
  Uninstaller uninstaller;
  PackageVersion none = 0;
  if (uninstaller.Run(none)) {
    MessageBoxW(nullptr, kUninstalled, kTitleUninstall, MB_OK | MB_ICONINFORMATION);
    return kExitDone;
  }
  MessageBoxW(nullptr, kFilesInUse, kTitleUninstall, MB_OK | MB_ICONWARNING);
  return kExitFilesInUse;
}

int RunSimple() {
  std::wstring folder = BrowseForFolder(nullptr);
  if (folder.empty()) return kExitNoFolder;
  std::string dir = JoinProductFolder(tessar::utils::WideToUtf8(folder));
  int32_t error = 0;
  {
    ClientInstaller installer;
    if (!installer.Init()) return kExitNoInstaller;
    installer.Start(dir);
    error = WaitForInstaller(installer, kClientDone);
    if (error == 0) {
      MessageBoxW(nullptr, kInstalled, kNoticeTitle, MB_OK | MB_ICONINFORMATION);
      return kExitDone;
    }
    ShowErrorCode(error);
    // An earlier installation stays as it was; what this run made for it goes.
    installer.Stop();
    installer.DiscardUnfinished();
  }
  return kExitInstallError;
}

int RunOnlyGame() {
  GameInstaller installer;
  if (!installer.Init()) {
    MessageBoxW(nullptr, kNoGamePackage, kNoticeTitle, MB_OK | MB_ICONINFORMATION);
    return kExitNoGamePackage;
  }
  // A description that did not parse leaves error 1 set by Init: report it
  // without starting an installer that has nothing valid to install.
  if (installer.error() != 0) {
    ShowErrorCode(installer.error());
    return kExitInstallError;
  }
  installer.Start();
  int32_t error = WaitForInstaller(installer, kGameDone);
  if (error == 0) {
    MessageBoxW(nullptr, kInstalled, kNoticeTitle, MB_OK | MB_ICONINFORMATION);
    return kExitDone;
  }
  ShowErrorCode(error);
  return kExitInstallError;
}

}  // namespace halcyte
