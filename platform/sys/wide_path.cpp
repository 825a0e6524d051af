/*
 * Converts paths between UTF-8 and UTF-16, failing on invalid sequences instead of substituting
 * characters.
 */
#include "platform/sys/wide_path.h"

namespace tessar {
namespace sys {

bool ToWidePath(const char* path, WidePathBuffer& out) {
  if (!path) return false;
  // With length -1 the terminator is converted too, so an overlong path returns 0.
  int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, out, kPathBufferSize);
  return n > 0;
}

bool FromWidePath(const wchar_t* path, std::string& out) {
  if (!path) return false;
  int n =
      ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, path, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return false;
  out.resize(n);
  n = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, path, -1, &out[0], n, nullptr, nullptr);
  if (n <= 0) return false;
  // n counted the terminator; "abc" gives n 4, kept as size 3.
  out.resize(n - 1);
  return true;
}

}  // namespace sys
}  // namespace tessar
