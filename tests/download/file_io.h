// File times for the download tests (UTF-8 paths), through the download
// library's own time helpers. Scratch folders and whole files:
// tests/support/scratch_dir.h.
#ifndef TESTS_DOWNLOAD_FILE_IO_H_
#define TESTS_DOWNLOAD_FILE_IO_H_

#include <windows.h>

#include <string>

#include "download/file_helpers.h"
#include "platform/utils/text.h"

namespace tessweb {
namespace testing_support {

// Last-write time in Unix seconds, 0 when the file cannot be opened.
inline uint64_t FileTime(const std::string& path) {
  std::wstring wide = tessar::utils::Utf8ToWide(path);
  ScopedFileHandle f(::CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_EXISTING, 0, nullptr));
  return f ? GetUnixTime(f.get()) : 0;
}

inline bool SetFileTimeTo(const std::string& path, int64_t unix_seconds) {
  std::wstring wide = tessar::utils::Utf8ToWide(path);
  ScopedFileHandle f(::CreateFileW(wide.c_str(), FILE_WRITE_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                   nullptr));
  return f && SetUnixTime(f.get(), unix_seconds);
}

}  // namespace testing_support
}  // namespace tessweb

#endif  // TESTS_DOWNLOAD_FILE_IO_H_
