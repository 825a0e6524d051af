/*
 * Turns the process command line into an installer mode. CutCommandTail drops the program name,
 * quoted or not, and returns the untrimmed rest. ParseCommand matches that whole tail, ignoring
 * ASCII case, against the unattended switches and falls back to SelectMode for every other tail.
 * CheckInstallFolder strips one pair of quotes from a folder and hands it to CanonicalFolder.
 */
#include "app/command_tail.h"

#include <cstring>

#include "installer/folder_path.h"

namespace halcyte {

std::string CutCommandTail(const char* commandLine) {
  if (!commandLine || !*commandLine) return std::string();
  const char* from = commandLine;
  // A quoted program name may hold spaces, so the search for the separating space starts after its
  // closing quote; "\"C:\\My Apps\\s.exe\" -simple" gives "-simple".
  if (*from == '"') {
    const char* closing = std::strchr(from + 1, '"');
    if (!closing) return std::string();
    from = closing + 1;
  }
  const char* space = std::strchr(from, ' ');
  if (!space) return std::string();
  // Only the first space is cut: "a.exe  -silent" leaves " -silent", which matches no switch and
  // selects the full mode.
  return std::string(space + 1);
}

namespace {

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoreAsciiCase(const std::string& text, const char* word) {
  size_t length = std::strlen(word);
  if (text.size() != length) return false;
  for (size_t i = 0; i < length; ++i) {
    if (LowerAscii(text[i]) != LowerAscii(word[i])) return false;
  }
  return true;
}

bool StartsWithIgnoreAsciiCase(const std::string& text, const char* word) {
  size_t length = std::strlen(word);
  // The size test runs first, so substr only takes a prefix from a text at least as long as the
  // word.
  return text.size() >= length && EqualsIgnoreAsciiCase(text.substr(0, length), word);
}

}  // namespace

Mode SelectMode(const std::string& tail) {
  if (EqualsIgnoreAsciiCase(tail, "-uninstall")) return Mode::kUninstall;
  if (EqualsIgnoreAsciiCase(tail, "-simple")) return Mode::kSimple;
  if (EqualsIgnoreAsciiCase(tail, "-onlygame")) return Mode::kOnlyGame;
  return Mode::kFull;
}

Command ParseCommand(const std::string& tail) {
  Command command;
  // The exact tails are tested before the prefix, so "-silent" with no trailing space stays
  // kSilent; "-silent " with nothing after it gives kSilentFolder with an empty folder.
  if (EqualsIgnoreAsciiCase(tail, "-silent")) {
    command.mode = Mode::kSilent;
  } else if (EqualsIgnoreAsciiCase(tail, "-uninstall -silent")) {
    command.mode = Mode::kSilentUninstall;
  } else if (StartsWithIgnoreAsciiCase(tail, "-silent ")) {
    command.mode = Mode::kSilentFolder;
    command.folder = tail.substr(std::strlen("-silent "));
  } else {
    command.mode = SelectMode(tail);
  }
  return command;
}

bool IsUnattended(Mode mode) {
  return mode == Mode::kSilent || mode == Mode::kSilentFolder || mode == Mode::kSilentUninstall;
}

bool CheckInstallFolder(const std::string& folder, std::string* out) {
  std::string path = folder;
  // Scripts and shells quote a folder with spaces; a quote is never part of
  // a name, so one surrounding pair can only be that.
  if (path.size() >= 2 && path.front() == '"' && path.back() == '"') {
    path = path.substr(1, path.size() - 2);
  }
  return CanonicalFolder(path, out);
}

}  // namespace halcyte
