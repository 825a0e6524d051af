// Where the patch engine's diagnostics go: one line per message to the
// process's standard error stream (a console front end shows them; a
// windowed process drops them). Texts are ASCII and fixed.
#pragma once

#include <string>

namespace xpatch {

// printf into a 1000-byte buffer (longer text is cut) and out to stderr.
void PrintMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));

// xdelta3's name for one of its own result codes, else the system's message
// text for a Win32 error code (trailing line break removed).
std::string ResultText(int result);

// The system's message text for a Win32 error code.
std::string SystemErrorText(unsigned long error);

}  // namespace xpatch
