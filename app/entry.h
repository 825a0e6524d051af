// The process entry: logging and crash reporting, the single-instance
// guard, the command tail and the mode runner whose result is the exit code.
#pragma once

#include <string>

#include "app/exit_codes.h"

namespace halcyte {

// The machine-wide mutex that keeps a second installer from running.
extern const wchar_t kInstanceMutexName[];

// Runs the installer: restricts DLL loading to the system folder, sets up
// logging, takes the single-instance mutex (a second instance shows
// "已经打开一个安装实例" and returns 4), selects the mode from the command
// tail and returns its runner's exit code. Main thread only; once.
int RunEntry();

// CutCommandTail of a wide command line converted to UTF-8 (empty for
// NULL). The switches are ASCII, so they compare as they would in any code
// page; a folder after "-silent" keeps every character.
std::string CommandTailOf(const wchar_t* commandLine);

// CommandTailOf the process command line (GetCommandLineW).
std::string GetCommandTail();

}  // namespace halcyte
