// The folders an installation of ours keeps below its install folder, named
// once so that the client installer (which removes the versions an update
// left behind) and the uninstaller (which removes them all) agree on what
// is ours.
#pragma once

#include <string>
#include <vector>

namespace halcyte {

// Where a reinstallation of the version in use builds its files before they
// replace those in the version folder (installDir\<this name>).
constexpr char kStagingFolderName[] = ".staging";

// True for a folder directly below an install folder that an installation
// of ours made: named as FormatVersion writes a version, a folder of its own
// (a link leads somewhere else), holding the client executable every
// package carries.
bool IsOurVersionFolder(const std::string& dir);

// Every such folder directly below installDir.
std::vector<std::string> OurVersionFolders(const std::string& installDir);

}  // namespace halcyte
