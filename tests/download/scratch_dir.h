// A fresh scratch folder below the system's temporary folder (or below
// TOLLIVO_TEST_WORK when set), removed again by the destructor.
#ifndef TESTS_DOWNLOAD_SCRATCH_DIR_H_
#define TESTS_DOWNLOAD_SCRATCH_DIR_H_

#include <windows.h>

#include <cstdlib>
#include <string>

#include "platform/sys/file_ops.h"
#include "platform/utils/text.h"

namespace tessweb {
namespace testing_support {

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
    if (!base.empty() && base.back() != '\\' && base.back() != '/') base += "\\";
    path_ = base + "dltest-" + std::to_string(::GetCurrentProcessId()) + "-" +
            std::to_string(counter_++);
    tessar::sys::RemoveTree(path_.c_str());
    tessar::sys::CreateDirs(path_.c_str());
  }
  ~ScratchDir() { tessar::sys::RemoveTree(path_.c_str()); }

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "\\" + name; }

 private:
  static inline int counter_ = 0;
  std::string path_;
};

}  // namespace testing_support
}  // namespace tessweb

#endif  // TESTS_DOWNLOAD_SCRATCH_DIR_H_
