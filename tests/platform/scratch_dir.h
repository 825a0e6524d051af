// A fresh, uniquely named directory below the temp folder for one test,
// removed (best effort) afterwards. Paths are UTF-8 with '/' separators.
#pragma once

#include <windows.h>

#include <string>

#include "platform/sys/file_ops.h"
#include "platform/sys/path.h"

namespace tessar_test {

class ScratchDir {
 public:
  ScratchDir() {
    wchar_t temp[MAX_PATH];
    DWORD n = ::GetTempPathW(MAX_PATH, temp);
    char narrow[MAX_PATH * 3] = {};
    ::WideCharToMultiByte(CP_UTF8, 0, temp, static_cast<int>(n), narrow, sizeof(narrow) - 1,
                          nullptr, nullptr);
    static LONG counter = 0;
    std::string name = "core_test_" + std::to_string(::GetCurrentProcessId()) + "_" +
                       std::to_string(::InterlockedIncrement(&counter));
    path_ = tessar::sys::JoinPath({narrow, name.c_str()});
    tessar::sys::RemoveTree(path_);
    tessar::sys::CreateDirs(path_);
  }
  ~ScratchDir() { tessar::sys::RemoveTree(path_); }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  // path/relative
  std::string operator/(const char* relative) const {
    return tessar::sys::JoinPath({path_.c_str(), relative});
  }

 private:
  std::string path_;
};

// Creates (or replaces) a file with the given bytes through plain Win32.
inline bool WriteWholeFile(const std::string& path, const std::string& bytes) {
  wchar_t wide[600];
  if (!::MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, wide, 600)) return false;
  HANDLE h =
      ::CreateFileW(wide, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  BOOL ok = ::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  ::CloseHandle(h);
  return ok && written == bytes.size();
}

// Reads a whole file through plain Win32; "<missing>" when it cannot be opened.
inline std::string ReadWholeFile(const std::string& path) {
  wchar_t wide[600];
  if (!::MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, wide, 600)) return "<missing>";
  HANDLE h = ::CreateFileW(wide, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "<missing>";
  std::string out;
  char buf[4096];
  DWORD got = 0;
  while (::ReadFile(h, buf, sizeof(buf), &got, nullptr) && got > 0) out.append(buf, got);
  ::CloseHandle(h);
  return out;
}

}  // namespace tessar_test
