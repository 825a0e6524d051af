// Small whole-file helpers for the download tests (UTF-8 paths).
#ifndef TESTS_DOWNLOAD_FILE_IO_H_
#define TESTS_DOWNLOAD_FILE_IO_H_

#include <windows.h>

#include <string>

#include "download/file_helpers.h"
#include "platform/utils/text.h"

namespace tessweb {
namespace testing_support {

inline bool ReadAll(const std::string& path, std::string* out) {
  std::wstring wide = tessar::utils::Utf8ToWide(path);
  ScopedFileHandle f(::CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_EXISTING, 0, nullptr));
  if (!f) return false;
  out->clear();
  char buffer[65536];
  DWORD n = 0;
  while (::ReadFile(f.get(), buffer, sizeof(buffer), &n, nullptr) && n > 0) out->append(buffer, n);
  return true;
}

inline std::string ReadAll(const std::string& path) {
  std::string s;
  ReadAll(path, &s);
  return s;
}

inline bool WriteAll(const std::string& path, const std::string& data) {
  ScopedFileHandle f = OpenFile(path.c_str(), true);
  return f && WriteAt(f.get(), 0, data.data(), data.size());
}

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
