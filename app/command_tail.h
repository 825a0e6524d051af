// Reading the installer's one switch from the process command line: the
// tail after the program name and the mode it selects. Pure text (no
// Win32), so it can be built natively for fuzzing.
#pragma once

#include <string>

namespace halcyte {

enum class Mode {
  kUninstall,
  kSimple,
  kOnlyGame,
  kFull,
  // Unattended: no window, no message box, the outcome in the exit code
  // and the log.
  kSilent,           // "-silent": the default install folder
  kSilentFolder,     // "-silent <folder>": the folder after the one space
  kSilentUninstall,  // "-uninstall -silent"
};

// A mode and, for kSilentFolder, the folder exactly as written.
struct Command {
  Mode mode = Mode::kFull;
  std::string folder;
};

// The part of a command line after the program name: when the line starts
// with a double quote, the search starts after the closing quote (none: the
// tail is empty); the tail is everything after the first space from there,
// untrimmed (no space: empty). A NULL line gives an empty tail.
std::string CutCommandTail(const char* commandLine);

// The whole tail compared, ASCII case-insensitively, with "-uninstall",
// "-simple" and "-onlygame"; anything else (including extra spaces or text)
// selects the full mode.
Mode SelectMode(const std::string& tail);

// SelectMode plus the unattended tails: "-silent" and "-uninstall -silent"
// (whole tail, ASCII case-insensitive) and "-silent " followed by a folder
// (the switch compared the same way, the folder is the rest of the tail,
// untrimmed). Every other tail selects what SelectMode says.
Command ParseCommand(const std::string& tail);

// True for the modes that must never show anything or wait for a person.
bool IsUnattended(Mode mode);

// An install folder given on the command line, made fit for use: one pair
// of double quotes around it is dropped, then the folder rules of
// installer/folder_path.h give its canonical form. False (and `out`
// untouched) for anything they refuse: a relative folder, a bare root, an
// empty text, a device name, ...
bool CheckInstallFolder(const std::string& folder, std::string* out);

}  // namespace halcyte
