/*
 * Formats the patch engine's messages and turns result codes into text. xdelta3's own negative
 * codes use its table, ENOMEM gets a fixed text, and every other code goes through the system's
 * message table.
 */
#include "patch/patch_message.h"

#include <windows.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "patch/xdelta3_api.h"

namespace xpatch {

void PrintMessage(const char* format, ...) {
  char text[1000];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  // A formatting error prints nothing.
  if (n < 0) return;
  std::fputs(text, stderr);
  std::fflush(stderr);
}

std::string SystemErrorText(unsigned long error) {
  char text[256];
  DWORD n =
      FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
                     MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), text, sizeof(text), nullptr);
  while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r')) --n;
  // With no system text, a code such as 5 becomes "error 5".
  if (n == 0) return "error " + std::to_string(error);
  return std::string(text, n);
}

std::string ResultText(int result) {
  // xdelta3's codes are the negative range XD3_UNIMPLEMENTED..XD3_INPUT.
  if (result <= XD3_INPUT && result >= XD3_UNIMPLEMENTED) return xd3_strerror(result);
  // xdelta3 reports a refused allocation with the C library's code.
  if (result == ENOMEM) return "out of memory";
  // A value that is neither an xdelta3 code nor ENOMEM is read as a Win32 error code.
  return SystemErrorText(static_cast<unsigned long>(result));
}

}  // namespace xpatch
