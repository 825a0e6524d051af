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

}  // namespace

Mode SelectMode(const std::string& tail) {
  if (EqualsIgnoreAsciiCase(tail, "-uninstall")) return Mode::kUninstall;
  if (EqualsIgnoreAsciiCase(tail, "-simple")) return Mode::kSimple;
  if (EqualsIgnoreAsciiCase(tail, "-onlygame")) return Mode::kOnlyGame;
  return Mode::kFull;
}

}  // namespace halcyte
