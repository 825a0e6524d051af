#include "installer/uninstaller.h"

#include <windows.h>

#include <vector>

#include "shell/product.h"
#include "shell/shell_helpers.h"
#include "shell/text_helpers.h"
#include "installer/client_installer.h"
#include "installer/install_log.h"
#include "installer/trusted_paths.h"
#include "installer/version_folders.h"
#include "platform/sys/crash_filter.h"
#include "platform/sys/file_ops.h"
#include "platform/sys/path.h"
#include "platform/sys/registry.h"
#include "platform/sys/system_info.h"
#include "platform/utils/text.h"

namespace halcyte {

namespace {

constexpr char kSource[] = "installer\\uninstaller";

}  // namespace

bool Uninstaller::Run(const PackageVersion& version) {
  using tessar::utils::WideToUtf8;
  installLocation_.clear();
  if (tessar::sys::ScopedRegKey key = tessar::sys::RegOpen("r", kUninstallKeyPath)) {
    tessar::sys::RegGetString(installLocation_, key, "InstallLocation");
    tessar::sys::RegGetString(uninstallCommand_, key, "UninstallString");
    uninstallCommand_ = ExtractQuoted(uninstallCommand_);
  }

  // Both values come from the registry, which an earlier or a damaged
  // installation may have left with anything in it: remove only below a
  // plausible install folder, and only an uninstaller copy where the client
  // installer puts one.
  SystemFolders system = QuerySystemFolders();
  if (!installLocation_.empty() && !IsRemovableInstallLocation(installLocation_, system)) {
    InstallLogWarning(kSource, __LINE__,
                      "InstallLocation not removed (not a removable folder): " + installLocation_);
    installLocation_.clear();
  }
  if (!uninstallCommand_.empty() &&
      (!IsOwnUninstallerPath(uninstallCommand_, system.windows) ||
       tessar::sys::IsLink(tessar::sys::DirectoryOf(uninstallCommand_)))) {
    InstallLogWarning(
        kSource, __LINE__,
        "UninstallString not removed (not our uninstaller copy): " + uninstallCommand_);
    uninstallCommand_.clear();
  }

  if (!installLocation_.empty()) {
    tessar::sys::RemoveTree(installLocation_ + "\\install_folder");
    // Left by a reinstallation of the same version that never switched over.
    tessar::sys::RemoveTree(installLocation_ + "\\" + kStagingFolderName);
    if (version != 0) tessar::sys::RemoveTree(installLocation_ + "\\" + FormatVersion(version));
    RemoveClientExecutable(kLauncherName);
    RemoveClientExecutable("updater.exe");
    if (error_ != 0) return false;
    RemoveVersionFolders();
    std::vector<std::string> files, dirs;
    if (tessar::sys::ListDirectory(installLocation_, false, &files, &dirs) && files.empty() &&
        dirs.empty()) {
      tessar::sys::RemovePath(installLocation_);  // empty: nothing below to follow
    }
  }

  if (!uninstallCommand_.empty()) {
    // When this process is that copy, both end up scheduled for the restart.
    if (!tessar::sys::RemovePath(uninstallCommand_)) tessar::sys::DeleteOnReboot(uninstallCommand_);
    std::string folder = tessar::sys::DirectoryOf(uninstallCommand_);
    if (!folder.empty() && !tessar::sys::RemoveTree(folder)) tessar::sys::DeleteOnReboot(folder);
  }

  tessar::sys::RegDelete(kUninstallKeyPath);

  std::wstring desktop;
  if (GetKnownFolder(desktop, kFolderDesktop)) {
    tessar::sys::RemovePath(WideToUtf8(desktop + L"\\" + kProductDisplayName + L".lnk"));
  }
  std::wstring startMenu;
  if (GetKnownFolder(startMenu, kFolderStartMenu)) {
    tessar::sys::RemoveTree(WideToUtf8(startMenu + L"\\" + kProductDisplayName));
  }

  // Every installer run puts the crash reporter there again; the folder
  // above it is removed only when nothing else is left in it.
  std::string reporter = tessar::sys::CrashReporterFolder(kProductFolder);
  if (!reporter.empty()) {
    tessar::sys::RemoveTree(reporter);
    tessar::sys::RemovePath(tessar::sys::DirectoryOf(reporter));
  }
  return true;
}

void Uninstaller::RemoveVersionFolders() {
  for (const std::string& dir : OurVersionFolders(installLocation_)) tessar::sys::RemoveTree(dir);
}

void Uninstaller::RemoveClientExecutable(const char* name) {
  std::string path = installLocation_ + "\\" + name;
  uint64_t fileVersion = 0;
  if (!tessar::sys::GetFileVersion(fileVersion, path)) return;
  if (tessar::sys::RemovePath(path)) {
    tessar::sys::RemoveTree(installLocation_ + "\\" + FormatVersion(fileVersion));
  } else {
    error_ = 1;
    InstallLogWarning(kSource, __LINE__, tessar::utils::FormatString("Unstaller Err = %d", error_));
  }
}

}  // namespace halcyte
