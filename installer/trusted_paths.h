// Checks on paths that the elevated installer reads from places an ordinary
// user or a stale installation can control (the Uninstall entry, the
// Everyone-writable product key) before it deletes below them or writes
// into them as administrator.
//
// Paths are UTF-8 at the interface. Comparisons ignore case (ordinal, as the
// file system does) and treat '/' like '\'. The checks that look at the disk
// (links, drive type, short names) read attributes only; they change nothing.
#pragma once

#include <string>
#include <vector>

namespace halcyte {

// The machine's folders that an elevated removal or a game library must
// stay clear of. Paths without a trailing separator; empty when unknown.
struct SystemFolders {
  std::string windows;
  std::string profile;                    // the running user's profile
  std::string profilesRoot;               // the folder holding every user's profile
  std::vector<std::string> programFiles;  // native, x86 and their common files
  // Every other folder the shell names (desktop, documents, start menu,
  // application data, system folders, ...), this user's and all users'.
  std::vector<std::string> shellFolders;
};

// The folders of this machine and user, asked from the shell.
SystemFolders QuerySystemFolders();

// True only for the shape the client installer registers as its private
// uninstaller copy: <windows>\ClientInstaller\{GUID}\installer.exe, in any
// letter case, with a well-formed GUID (8-4-4-4-12 hexadecimal digits), '\'
// separators and nothing else.
bool IsOwnUninstallerPath(const std::string& program, const std::string& windows);

// True when `folder` may have the install layout removed below it: an
// absolute path on a drive (X:\...), without "." or ".." segments, not a
// drive root, not inside the Windows folder, neither one of the system
// folders nor a folder that holds one, and no link on the way to it.
bool IsRemovableInstallLocation(const std::string& folder, const SystemFolders& system);

// True when `folder` may serve as the game library: an absolute path on a
// local fixed drive, without "." or ".." segments, not a drive root, not a
// link (nor below one), not inside the Windows folder or Program Files,
// not inside a user profile other than the running user's, and neither one
// of the system folders nor a folder that holds one.
bool IsAcceptableLibraryPath(const std::string& folder, const SystemFolders& system);

}  // namespace halcyte
