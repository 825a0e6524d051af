// Scratch folders and whole-file helpers for every googletest suite.
//
// ScratchDir is a fresh, uniquely named folder below the system's temporary
// folder (or below TOLLIVO_TEST_WORK when set), removed with its contents by
// the destructor. Paths are UTF-8 in the platform library's normal form ('/'
// separators, as JoinPath gives them); Wide() gives the UTF-16 form with
// backslashes for Win32 calls that want one.
#pragma once

#include <windows.h>

#include <cstdlib>
#include <string>

#include "platform/sys/file_ops.h"
#include "platform/sys/path.h"
#include "platform/sys/scoped_handle.h"
#include "platform/utils/text.h"

namespace tollivo_test {

class ScratchDir {
 public:
  ScratchDir() {
    std::string base;
    if (const char* work = std::getenv("TOLLIVO_TEST_WORK")) {
      base = work;
    } else {
      wchar_t temp[MAX_PATH];
      ::GetTempPathW(MAX_PATH, temp);
      base = tessar::utils::WideToUtf8(temp);
    }
    static LONG counter = 0;
    std::string name = "tollivo_test_" + std::to_string(::GetCurrentProcessId()) + "_" +
                       std::to_string(::InterlockedIncrement(&counter));
    path_ = tessar::sys::JoinPath({base.c_str(), name.c_str()});
    tessar::sys::RemoveTree(path_);
    tessar::sys::CreateDirs(path_);
  }
  ~ScratchDir() { tessar::sys::RemoveTree(path_); }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  // path/relative
  std::string operator/(const std::string& relative) const {
    return tessar::sys::JoinPath({path_.c_str(), relative.c_str()});
  }
  // path\relative as UTF-16.
  std::wstring Wide(const std::string& relative) const {
    std::wstring wide = tessar::utils::Utf8ToWide(*this / relative);
    for (wchar_t& c : wide) {
      if (c == L'/') c = L'\\';
    }
    return wide;
  }

 private:
  std::string path_;
};

// Creates (or replaces) a file with the given bytes through plain Win32.
inline bool WriteWholeFile(const std::string& path, const void* data, size_t size) {
  tessar::sys::ScopedFileHandle file(::CreateFileW(tessar::utils::Utf8ToWide(path).c_str(),
                                                   GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                                   FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;
  DWORD written = 0;
  return size == 0 || (::WriteFile(file.get(), data, static_cast<DWORD>(size), &written, nullptr) &&
                       written == size);
}

inline bool WriteWholeFile(const std::string& path, const std::string& bytes) {
  return WriteWholeFile(path, bytes.data(), bytes.size());
}

// Reads a whole file through plain Win32; false when it cannot be opened or
// read.
inline bool ReadWholeFile(const std::string& path, std::string* data) {
  tessar::sys::ScopedFileHandle file(::CreateFileW(
      tessar::utils::Utf8ToWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;
  data->clear();
  char buffer[65536];
  DWORD got = 0;
  bool ok = true;
  while ((ok = ::ReadFile(file.get(), buffer, sizeof(buffer), &got, nullptr) != FALSE) && got > 0)
    data->append(buffer, got);
  return ok;
}

// The whole file, or "<missing>" when it cannot be read.
inline std::string ReadWholeFile(const std::string& path) {
  std::string data;
  return ReadWholeFile(path, &data) ? data : "<missing>";
}

}  // namespace tollivo_test
