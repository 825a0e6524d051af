/*
 * Cuts the text between the first pair of double quotes, and substitutes a name in place for each
 * token occurrence.
 */
#include "shell/text_helpers.h"

namespace halcyte {

std::string ExtractQuoted(const std::string& text) {
  size_t open = text.find('"');
  if (open == std::string::npos) return text;
  size_t close = text.find('"', open + 1);
  if (close == std::string::npos) return text;
  return text.substr(open + 1, close - open - 1);
}

void ReplaceAppName(std::wstring& text, const wchar_t* name) {
  if (!name) return;
  static const wchar_t kToken[] = L"APP_NAME";
  // The array holds eight letters plus the terminating null, so the length is 9 - 1 = 8.
  const size_t tokenLength = sizeof(kToken) / sizeof(kToken[0]) - 1;
  const std::wstring replacement(name);
  size_t at = text.find(kToken);
  while (at != std::wstring::npos) {
    text.replace(at, tokenLength, replacement);
    // Resuming after the inserted text stops a name that holds the token from being matched again
    // indefinitely.
    at = text.find(kToken, at + replacement.size());
  }
}

}  // namespace halcyte
