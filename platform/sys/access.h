// Opening a folder or a registry key to everyone: merges one entry that
// grants Everyone (S-1-1-0) full access, inherited by subfolders/subkeys and
// files, into the object's existing access list. The installers use it so
// that the client, running without elevation, can update its own files and
// settings. Needs the rights to change the object's access list (the
// installer runs elevated). Nothing here logs.
#pragma once

#include <string>

namespace tessar {
namespace sys {

// Creates the folder (and its parents) if needed, then grants Everyone
// FILE_ALL_ACCESS on it. False when the path is a file, cannot be created
// or converted (at most 263 UTF-16 units), or the access list cannot be
// read, merged or written.
bool GrantEveryoneDir(const char* path);
inline bool GrantEveryoneDir(const std::string& path) { return GrantEveryoneDir(path.c_str()); }

// Creates the registry key (path as in registry.h, "HKLM\\..." or
// "HKCU\\...") if needed, then grants Everyone KEY_ALL_ACCESS on it.
bool GrantEveryoneKey(const char* path);
inline bool GrantEveryoneKey(const std::string& path) { return GrantEveryoneKey(path.c_str()); }

}  // namespace sys
}  // namespace tessar
