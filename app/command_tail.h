// Reading the installer's one switch from the process command line: the
// tail after the program name and the mode it selects. Pure text (no
// Win32), so it can be built natively for fuzzing.
#pragma once

#include <string>

namespace halcyte {

enum class Mode { kUninstall, kSimple, kOnlyGame, kFull };

// The part of a command line after the program name: when the line starts
// with a double quote, the search starts after the closing quote (none: the
// tail is empty); the tail is everything after the first space from there,
// untrimmed (no space: empty). A NULL line gives an empty tail.
std::string CutCommandTail(const char* commandLine);

// The whole tail compared, ASCII case-insensitively, with "-uninstall",
// "-simple" and "-onlygame"; anything else (including extra spaces or text)
// selects the full mode.
Mode SelectMode(const std::string& tail);

}  // namespace halcyte
