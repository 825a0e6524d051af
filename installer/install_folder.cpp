/*
 * Chooses the starting install folder: an earlier installation's registered location, passed
 * through the folder rule, or else the program files folder joined with the product folder.
 */
#include "installer/install_folder.h"

#include <windows.h>

#include "shell/product.h"
#include "shell/shell_helpers.h"
#include "platform/sys/registry.h"
#include "platform/utils/text.h"

namespace halcyte {

std::wstring DefaultInstallFolder() {
  // An Uninstall key that opens for reading wins even when InstallLocation is empty or unread; the
  // folder rule then returns a relative folder.
  if (tessar::sys::ScopedRegKey key = tessar::sys::RegOpen("r", kUninstallKeyPath)) {
    std::string location;
    tessar::sys::RegGetString(location, key, "InstallLocation");
    return ApplyFolderRule(tessar::utils::Utf8ToWide(location));
  }
  std::wstring programFiles;
  GetKnownFolder(programFiles, kFolderProgramFiles);
  return programFiles + L"\\" + kProductFolderW;
}

}  // namespace halcyte
