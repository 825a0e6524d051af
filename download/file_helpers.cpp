/*
 * Implements the download code's file layer on Win32: path conversion, folder creation, opening
 * with write-through and read-only sharing, file times in Unix seconds, whole-file mapping,
 * positioned writes and renames. Each helper converts its UTF-8 path into a fixed wide buffer
 * first and fails when that does not work. Times go between FILETIME ticks and Unix seconds
 * through the epoch offset.
 */
#include "download/file_helpers.h"

#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "platform/sys/file_stream.h"
#include "platform/utils/text.h"

namespace tessweb {

namespace {

constexpr int kPathUnits = 260;
constexpr uint64_t kUnixEpochAsFileTime = 116444736000000000ULL;
constexpr uint64_t kTicksPerSecond = 10000000ULL;

bool ToWide(const char* path, wchar_t (&out)[kPathUnits]) {
  return path && tessar::utils::Utf8ToWideBuffer(path, out, kPathUnits);
}

DWORD Attributes(const wchar_t* path) { return ::GetFileAttributesW(path); }

bool IsDirectory(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Makes the folders above `path`; whether that worked shows in the create
// that follows.
void CreateParentFolders(const char* path) {
  std::string parent(path);
  size_t cut = parent.find_last_of("/\\");
  // A path with no separator, or with only a leading one as in /name, leaves no parent to make.
  if (cut == std::string::npos || cut == 0) return;
  parent.resize(cut);
  CreateDirectories(parent.c_str());
}

// OpenFile's create, plus DELETE access so that RenameOpenFile can move the
// file while it is open.
ScopedFileHandle CreateRenamable(const wchar_t* wide) {
  return ScopedFileHandle(::CreateFileW(wide, GENERIC_READ | GENERIC_WRITE | DELETE,
                                        FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr));
}

}  // namespace

bool FitsPathLimit(const char* path) {
  wchar_t wide[kPathUnits];
  return ToWide(path, wide);
}

bool FileExists(const char* path) {
  wchar_t wide[kPathUnits];
  if (!ToWide(path, wide)) return false;
  DWORD a = Attributes(wide);
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool CreateDirectories(const char* path) {
  wchar_t wide[kPathUnits];
  if (!ToWide(path, wide)) return false;
  DWORD a = Attributes(wide);
  // An existing path succeeds only when it is a folder.
  if (a != INVALID_FILE_ATTRIBUTES) return IsDirectory(a);

  // prefix copies the path one unit at a time and is cut at each separator to name the next
  // ancestor: a/b/c checks or makes a, then a/b, then a/b/c.
  wchar_t prefix[kPathUnits] = {};
  for (int i = 0; i < kPathUnits - 1; ++i) {
    wchar_t c = wide[i];
    bool end = c == L'\0';
    // The i > 0 test skips a leading separator, which would give an empty prefix.
    if ((end || c == L'/' || c == L'\\') && i > 0) {
      prefix[i] = L'\0';
      DWORD pa = Attributes(prefix);
      if (pa == INVALID_FILE_ATTRIBUTES) {
        if (!::CreateDirectoryW(prefix, nullptr)) return false;
      } else if (!IsDirectory(pa)) {
        return false;
      }
    }
    if (end) return true;
    prefix[i] = (c == L'\\') ? L'/' : c;
  }
  return true;
}

ScopedFileHandle OpenFile(const char* path, bool create) {
  wchar_t wide[kPathUnits];
  if (!ToWide(path, wide)) return ScopedFileHandle();
  if (create) CreateParentFolders(path);
  return ScopedFileHandle(::CreateFileW(wide, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                        nullptr, create ? CREATE_ALWAYS : OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr));
}

ScopedFileHandle CreateInFolder(const char* path) {
  wchar_t wide[kPathUnits];
  if (!ToWide(path, wide)) return ScopedFileHandle();
  ScopedFileHandle file = CreateRenamable(wide);
  // Success, or any failure other than ERROR_PATH_NOT_FOUND, returns at once; only a missing
  // folder leads to making the parents and one retry.
  if (file || ::GetLastError() != ERROR_PATH_NOT_FOUND) return file;
  CreateParentFolders(path);
  return CreateRenamable(wide);
}

bool RemoveFile(const char* path) {
  // A path that names no file, because it is missing or a folder, returns true without any delete.
  if (!FileExists(path)) return true;
  wchar_t wide[kPathUnits];
  return ToWide(path, wide) && ::DeleteFileW(wide);
}

uint64_t GetUnixTime(HANDLE file) {
  FILETIME written;
  if (!::GetFileTime(file, nullptr, nullptr, &written)) return 0;
  uint64_t t = (static_cast<uint64_t>(written.dwHighDateTime) << 32) | written.dwLowDateTime;
  // FILETIME counts 100 ns ticks from its own epoch, so the offset is removed and the rest divided
  // into whole seconds: kUnixEpochAsFileTime + 25000000 gives 2.
  return (t - kUnixEpochAsFileTime) / kTicksPerSecond;
}

bool SetUnixTime(HANDLE file, int64_t unix_seconds) {
  // 11644473600 is kUnixEpochAsFileTime in seconds, which makes this GetUnixTime's inverse: 2
  // becomes kUnixEpochAsFileTime + 20000000 ticks.
  uint64_t t = static_cast<uint64_t>(unix_seconds + 11644473600LL) * kTicksPerSecond;
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(t);
  ft.dwHighDateTime = static_cast<DWORD>(t >> 32);
  return ::SetFileTime(file, nullptr, nullptr, &ft) != 0;
}

bool TouchNow(HANDLE file) {
  FILETIME now;
  ::GetSystemTimeAsFileTime(&now);
  return ::SetFileTime(file, nullptr, nullptr, &now) != 0;
}

ScopedView MapFile(HANDLE file) {
  tessar::sys::ScopedHandle mapping(
      ::CreateFileMappingW(file, nullptr, PAGE_READWRITE, 0, 0, nullptr));
  if (!mapping) return ScopedView();
  // The view keeps the mapping alive after its handle is closed.
  return ScopedView(::MapViewOfFile(mapping.get(), FILE_MAP_ALL_ACCESS, 0, 0, 0));
}

bool WriteAt(HANDLE file, uint64_t offset, const void* data, size_t length) {
  const char* p = static_cast<const char*>(data);
  while (length > 0) {
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    // Each call writes at most kWritePiece bytes, and a call that writes nothing counts as failure
    // so the loop cannot spin.
    DWORD chunk =
        length > tessar::sys::kWritePiece ? tessar::sys::kWritePiece : static_cast<DWORD>(length);
    DWORD done = 0;
    if (!::WriteFile(file, p, chunk, &done, &at) || done == 0) return false;
    p += done;
    offset += done;
    length -= done;
  }
  return true;
}

bool SetFileSize(HANDLE file, uint64_t size) {
  LARGE_INTEGER to;
  to.QuadPart = static_cast<LONGLONG>(size);
  // Moving the pointer to size and setting the end there grows or shrinks the file; the pointer
  // stays at size afterwards.
  return ::SetFilePointerEx(file, to, nullptr, FILE_BEGIN) && ::SetEndOfFile(file);
}

bool GetFileSize64(HANDLE file, uint64_t* size) {
  LARGE_INTEGER s;
  if (!::GetFileSizeEx(file, &s)) return false;
  *size = static_cast<uint64_t>(s.QuadPart);
  return true;
}

bool RenameOpenFile(HANDLE file, const char* to) {
  wchar_t wide_to[kPathUnits];
  if (!ToWide(to, wide_to)) return false;
  const size_t units = wcslen(wide_to);
  // FILE_RENAME_INFO ends in a one-unit name array; the name follows it.
  std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + units * sizeof(wchar_t));
  FILE_RENAME_INFO* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  // The vector starts zeroed. FileNameLength counts bytes without a terminator, and a null
  // RootDirectory makes the name a full path.
  info->ReplaceIfExists = TRUE;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(units * sizeof(wchar_t));
  memcpy(info->FileName, wide_to, units * sizeof(wchar_t));
  return ::SetFileInformationByHandle(file, FileRenameInfo, info,
                                      static_cast<DWORD>(buffer.size())) != FALSE;
}

bool ReplaceWith(const char* from, const char* to) {
  wchar_t wide_from[kPathUnits], wide_to[kPathUnits];
  if (!ToWide(from, wide_from) || !ToWide(to, wide_to)) return false;
  // MOVEFILE_WRITE_THROUGH returns only once the move has reached the disk.
  return ::MoveFileExW(wide_from, wide_to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

}  // namespace tessweb
