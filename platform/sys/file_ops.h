// File-system helpers over UTF-8 paths. Paths are converted into buffers of
// 264 UTF-16 units, so longer paths (or text that is not UTF-8) fail the call
// with false. Failures leave GetLastError as the failing call set it. Nothing
// here logs.
#pragma once

#include <string>
#include <vector>

namespace tessar {
namespace sys {

// The path exists and is not a directory.
bool IsFile(const char* path);
// True when the system names the open file `file` (a HANDLE) by the full
// path of `path` (case-insensitive): a link as the file or on the way to it
// shows up as the path of what it leads to. Wine reports a link to a file
// only this way. A file reached through a mapped or substituted drive is
// named by its other path, so it does not count either.
bool OpenedAs(void* file, const char* path);
// The path exists and is a directory.
bool IsDirectory(const char* path);

// Deletes a file, or a directory when it is empty. False when the path does
// not exist or cannot be removed.
bool RemovePath(const char* path);

// Creates every missing directory of path; true when the whole path is a
// directory afterwards. A path starting with a separator fails; a drive
// prefix such as "C:" counts as existing. Created directories stay on failure.
bool CreateDirs(const char* path);

// Lists path's entries (not "." and ".."), each as JoinPath(path, name)
// (so with '/' separators), in the file system's order, each directory before
// its contents when recursive. files and dirs may be NULL when not wanted.
// False only when path cannot be enumerated. Directory links (reparse points)
// are listed but not entered.
bool ListDirectory(const char* path, bool recursive, std::vector<std::string>* files,
                   std::vector<std::string>* dirs);

// The path exists and is a reparse point: a symbolic link or a junction
// (Wine reports a Unix symbolic link to a folder this way).
bool IsLink(const char* path);
inline bool IsLink(const std::string& p) { return IsLink(p.c_str()); }

// Removes path and everything below it, never following a link: links inside
// the tree are listed but not entered and are removed as links, and a path
// that is itself a link is removed as a link (its target is left alone). Entries that cannot be
// removed are skipped; the result is whether path itself was removed (false when the listing fails,
// e.g. the path does not exist, or a file inside is in use).
bool RemoveTree(const char* path);

// CopyFileW overwriting an existing target.
bool FileCopy(const char* source, const char* target);

// Schedules path for deletion at the next restart.
bool DeleteOnReboot(const char* path);

inline bool IsFile(const std::string& p) { return IsFile(p.c_str()); }
inline bool OpenedAs(void* file, const std::string& p) { return OpenedAs(file, p.c_str()); }
inline bool IsDirectory(const std::string& p) { return IsDirectory(p.c_str()); }
inline bool RemovePath(const std::string& p) { return RemovePath(p.c_str()); }
inline bool CreateDirs(const std::string& p) { return CreateDirs(p.c_str()); }
inline bool ListDirectory(const std::string& p, bool recursive, std::vector<std::string>* files,
                          std::vector<std::string>* dirs) {
  return ListDirectory(p.c_str(), recursive, files, dirs);
}
inline bool RemoveTree(const std::string& p) { return RemoveTree(p.c_str()); }
inline bool FileCopy(const std::string& s, const std::string& t) {
  return FileCopy(s.c_str(), t.c_str());
}
inline bool DeleteOnReboot(const std::string& p) { return DeleteOnReboot(p.c_str()); }

}  // namespace sys
}  // namespace tessar
