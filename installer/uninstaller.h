// Uninstaller: removes an installed client synchronously on the calling
// thread: every version folder of ours and the executables below the
// install folder, the install folder itself when nothing else is left in
// it, the private uninstaller copy with its GUID folder, the Uninstall
// entry, the shortcuts and the crash reporter's folder below the Windows
// folder. The product key, the game library and the user's files are left
// alone.
#pragma once

#include <cstdint>
#include <string>

#include "installer/package_version.h"

namespace halcyte {

class Uninstaller {
 public:
  Uninstaller() = default;

  // `version` names a version folder to remove as well (0: none known).
  // False when an executable of the client could not be deleted (in use);
  // then the install folder, the uninstaller copy, the Uninstall entry and
  // the shortcuts are left untouched.
  bool Run(const PackageVersion& version);

  int32_t error() const { return error_; }
  const std::string& installLocation() const { return installLocation_; }

 private:
  // Deletes installLocation\name when it carries a version resource, and
  // then the version folder that version names.
  void RemoveClientExecutable(const char* name);
  // Removes every version folder of ours below the install folder
  // (installer/version_folders.h); links are left alone.
  void RemoveVersionFolders();

  int32_t error_ = 0;
  std::string installLocation_;
  std::string uninstallCommand_;
};

}  // namespace halcyte
