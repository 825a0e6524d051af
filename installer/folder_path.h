// The one set of rules for a folder the elevated installer writes to or
// removes below: the install folder ("-silent FOLDER", the chosen folder,
// the registered InstallLocation) and the game library (LibraryPath, the
// default library). Whatever names the folder, the same text is accepted or
// refused, and two texts naming one folder compare equal.
//
// A usable folder is an absolute path on a drive ("C:\Games\Tollivo") or a
// share ("\\server\share\dir"), at least one folder below the root, '/'
// accepted as a separator and trailing separators dropped. Each component
// is a plain name: not empty, not "." or "..", no control characters or
// any of < > : " | ? *, no trailing dot or space (Windows drops them, so the
// folder made would not be the folder named), and not a device name (CON,
// PRN, AUX, NUL, COM0-COM9, LPT0-LPT9, COM and LPT with a superscript 1 to 3,
// CONIN$, CONOUT$), alone or with an extension. Short (8.3) names of the
// part that exists on a drive are spelled out, so C:\PROGRA~1 and
// C:\Program Files are one folder.
//
// Paths are UTF-8 at the interface; the canonical form has '\' separators.
// Comparisons ignore case as the file system does (CompareStringOrdinal).
#pragma once

#include <string>

namespace halcyte {

// The canonical form of `text`; false (and `out` untouched) when the text
// breaks a rule above.
bool CanonicalFolder(const std::string& text, std::string* out);

// The same in UTF-16; empty when refused.
std::wstring CanonicalFolderW(const std::wstring& text);

// True when `name` is one plain component by the rules above (no
// separators, not "." or "..", allowed characters, no trailing dot or
// space, not a device name).
bool IsPlainName(const std::wstring& name);

// True when `name` is a device name of Windows, with or without extension
// ("nul", "COM1.txt", "CONIN$").
bool IsDeviceName(const std::wstring& name);

// Case-insensitive comparison of names or paths with the file system's rules.
bool SameFolderText(const std::wstring& a, const std::wstring& b);
// `text` begins with `prefix` under the same rules.
bool StartsWithFolderText(const std::wstring& text, const std::wstring& prefix);

}  // namespace halcyte
