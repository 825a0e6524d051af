// Native patch/patch_message.h: messages are formatted (so that a bad
// format argument still shows under the sanitizers) but only printed when
// XPATCH_FUZZ_VERBOSE is set; system error texts are plain numbers.
#include "patch/patch_message.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "patch/xdelta3_api.h"

namespace xpatch {

void PrintMessage(const char* format, ...) {
  char text[1000];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  static const bool verbose = std::getenv("XPATCH_FUZZ_VERBOSE") != nullptr;
  if (n >= 0 && verbose) std::fputs(text, stderr);
}

std::string SystemErrorText(unsigned long error) { return "error " + std::to_string(error); }

std::string ResultText(int result) {
  if (result <= XD3_INPUT && result >= XD3_UNIMPLEMENTED) return xd3_strerror(result);
  return SystemErrorText(static_cast<unsigned long>(result));
}

}  // namespace xpatch
