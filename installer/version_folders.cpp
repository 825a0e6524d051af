/*
 * Recognises a version folder by three tests: its name parses as a version and formats back to the
 * same text, it is not a link, and it holds the client executable. OurVersionFolders applies this
 * test to each folder directly below the install folder.
 */
#include "installer/version_folders.h"

#include "installer/package_version.h"
#include "platform/sys/file_ops.h"
#include "platform/sys/path.h"
#include "shell/product.h"

namespace halcyte {

bool IsOurVersionFolder(const std::string& dir) {
  std::string name = tessar::sys::FileNameOf(dir);
  PackageVersion version = ParseVersion(name.c_str());
  // The round trip refuses any name that ParseVersion accepts but FormatVersion would spell
  // differently.
  if (version == 0 || FormatVersion(version) != name) return false;
  return !tessar::sys::IsLink(dir) && tessar::sys::IsFile(dir + "\\" + kClientExecutable);
}

std::vector<std::string> OurVersionFolders(const std::string& installDir) {
  std::vector<std::string> dirs, ours;
  // A folder that cannot be listed yields no folders.
  if (!tessar::sys::ListDirectory(installDir, false, nullptr, &dirs)) return ours;
  for (const std::string& dir : dirs) {
    if (IsOurVersionFolder(dir)) ours.push_back(dir);
  }
  return ours;
}

}  // namespace halcyte
