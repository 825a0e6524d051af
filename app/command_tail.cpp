#include "app/command_tail.h"

#include <cstring>

namespace halcyte {

std::string CutCommandTail(const char* commandLine) {
  if (!commandLine || !*commandLine) return std::string();
  const char* from = commandLine;
  if (*from == '"') {
    const char* closing = std::strchr(from + 1, '"');
    if (!closing) return std::string();
    from = closing + 1;
  }
  const char* space = std::strchr(from, ' ');
  if (!space) return std::string();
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
  return text.size() >= length && EqualsIgnoreAsciiCase(text.substr(0, length), word);
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsForbiddenInName(char c) {
  return static_cast<unsigned char>(c) < 0x20 || std::strchr("<>:\"|?*", c) != nullptr;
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
  while (path.size() > 1 && IsSeparator(path.back())) path.pop_back();
  size_t rootEnd = 0;  // where the components below the root start
  if (path.size() >= 3 && ((path[0] | 0x20) >= 'a' && (path[0] | 0x20) <= 'z') && path[1] == ':' &&
      IsSeparator(path[2])) {
    rootEnd = 3;
  } else if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
    // \\server\share: both names must be there; the folder lies below.
    size_t server = path.find_first_of("\\/", 2);
    if (server == std::string::npos || server == 2) return false;
    size_t share = path.find_first_of("\\/", server + 1);
    if (share == std::string::npos || share == server + 1) return false;
    rootEnd = share + 1;
  } else {
    return false;
  }
  std::string normal = path.substr(0, rootEnd);
  for (char& c : normal) {
    if (c == '/') c = '\\';
  }
  size_t i = rootEnd;
  int components = 0;
  while (i < path.size()) {
    size_t end = i;
    while (end < path.size() && !IsSeparator(path[end])) ++end;
    std::string name = path.substr(i, end - i);
    if (name.empty() || name == "." || name == "..") return false;
    for (char c : name) {
      if (IsForbiddenInName(c)) return false;
    }
    // Windows drops trailing dots and spaces from names, so the folder
    // made would not be the folder named.
    if (name.back() == '.' || name.back() == ' ') return false;
    if (components++ > 0) normal += '\\';
    normal += name;
    i = end + 1;
  }
  if (components == 0) return false;
  *out = normal;
  return true;
}

}  // namespace halcyte
