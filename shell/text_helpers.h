// Text helpers of the installers and the install dialog. Pure text (no
// Win32), so they can be built natively for fuzzing.
#pragma once

#include <string>

namespace halcyte {

// What lies between the first two double quotes of `text`, or the whole
// text when it has fewer than two ("\"C:\\a b\\x.exe\" -uninstall" gives
// C:\a b\x.exe).
std::string ExtractQuoted(const std::string& text);

// Replaces every "APP_NAME" in `text` by `name`, left to right; a name that
// contains the token is not expanded again. A NULL name changes nothing.
void ReplaceAppName(std::wstring& text, const wchar_t* name);

}  // namespace halcyte
