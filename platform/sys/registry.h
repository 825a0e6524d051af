// Registry keys and string values addressed by one path text whose root is
// "HKCU" (HKEY_CURRENT_USER) or "HKLM" (HKEY_LOCAL_MACHINE), for example
// "HKLM\\Software\\TollivoManager". The root is matched as a case-sensitive
// four-character prefix; one backslash after it is skipped. Any other root
// makes every call fail.
//
// Every HKEY handed out here belongs to the caller, who closes it with
// RegCloseKey. Nothing here logs; failures
// are false results with outputs left unchanged and the Win32 last error as
// the failing call left it. All functions are reentrant.
#pragma once

#include <windows.h>

#include <string>

namespace tessar {
namespace sys {

// Subkeys and value names are converted into buffers of this many units.
constexpr int kRegPathUnits = 1024;

// Splits `path` into its root key and the subkey text after it. Returns
// false (outputs untouched) when the root is neither "HKCU" nor "HKLM".
bool RegSplitPath(const char* path, HKEY& root, const char*& subkey);

// Access mask of a mode text: each 'r' adds KEY_READ, each 'w' KEY_WRITE,
// other characters are ignored ("rw" is 0x2001F).
REGSAM RegAccessOfMode(const char* mode);

// Opens an existing key with the access of `mode` ("r", "w", "rw").
bool RegOpen(const char* mode, HKEY& key, const char* path);
inline bool RegOpen(const char* mode, HKEY& key, const std::string& path) {
  return RegOpen(mode, key, path.c_str());
}

// Opens the key, creating it (and missing parents) first if needed.
bool RegCreate(const char* path, REGSAM access, HKEY& key);
inline bool RegCreate(const std::string& path, REGSAM access, HKEY& key) {
  return RegCreate(path.c_str(), access, key);
}

// Deletes a key that has no subkeys.
bool RegDelete(const char* path);
inline bool RegDelete(const std::string& path) { return RegDelete(path.c_str()); }

// Stores `value` as REG_SZ, including its terminating NUL (an empty value
// stores exactly two zero bytes).
bool RegSetString(const char* value, HKEY& key, const char* name);
inline bool RegSetString(const std::string& value, HKEY& key, const char* name) {
  return RegSetString(value.c_str(), key, name);
}

// Reads a REG_SZ value as UTF-8. Any other type, a missing value or a read
// error returns false and leaves `value` unchanged.
bool RegGetString(std::string& value, HKEY& key, const char* name);

}  // namespace sys
}  // namespace tessar
