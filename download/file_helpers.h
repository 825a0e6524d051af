// The library's file helpers: local files by UTF-8 path over Win32.
//
// Paths are converted to UTF-16 of at most 260 units (terminator included)
// before each call; a path that does not convert behaves as a path that does
// not exist. Handles come back as owners (ScopedFileHandle); mapped views as
// ScopedView, which unmaps on destruction.
#ifndef TESSWEB_FILE_HELPERS_H_
#define TESSWEB_FILE_HELPERS_H_

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "platform/sys/scoped_handle.h"

namespace tessweb {

using ScopedView = tessar::sys::ScopedMappedView;
using tessar::sys::ScopedFileHandle;

// True when the path converts within the limit above, so the helpers can use it.
bool FitsPathLimit(const char* path);
// True when the path exists and is not a directory.
bool FileExists(const char* path);
// Creates every missing folder of `path` (itself included). True when all of
// it exists as folders afterwards.
bool CreateDirectories(const char* path);
// Read-write, share read only, write-through. With `create` the parent
// folders are made and an existing file is emptied (CREATE_ALWAYS); without
// it the file must exist.
ScopedFileHandle OpenFile(const char* path, bool create);
// OpenFile(path, true) with DELETE access too (see RenameOpenFile), except
// that the parent folders are looked at only when the create fails for want
// of them: a call less for every file of a folder that exists already.
ScopedFileHandle CreateInFolder(const char* path);
// True when the path names no file afterwards.
bool RemoveFile(const char* path);
// Last-write time in Unix seconds.
uint64_t GetUnixTime(HANDLE file);
// Sets the last-write time (creation and access times untouched).
bool SetUnixTime(HANDLE file, int64_t unix_seconds);
// Sets the last-write time to the current system time.
bool TouchNow(HANDLE file);
// Maps the whole file read-write; null on failure.
ScopedView MapFile(HANDLE file);
// Positioned write of all `length` bytes; false on the first failing call.
bool WriteAt(HANDLE file, uint64_t offset, const void* data, size_t length);
bool SetFileSize(HANDLE file, uint64_t size);
bool GetFileSize64(HANDLE file, uint64_t* size);
// Moves `from` over `to`, replacing it.
bool ReplaceWith(const char* from, const char* to);
// Moves a file opened by CreateInFolder over `to` (same volume), replacing
// it, while the handle stays open. One look-up of `to`: MoveFileEx opens the
// source again and looks for the target twice, and under Wine every look for
// a missing name reads the whole folder.
bool RenameOpenFile(HANDLE file, const char* to);

}  // namespace tessweb

#endif  // TESSWEB_FILE_HELPERS_H_
