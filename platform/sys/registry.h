// Registry keys and string values addressed by one path text whose root is
// "HKCU" (HKEY_CURRENT_USER) or "HKLM" (HKEY_LOCAL_MACHINE), for example
// "HKLM\\Software\\TollivoManager". The root is matched as a case-sensitive
// four-character prefix; one backslash after it is skipped. Any other root
// makes every call fail.
//
// Keys are handed out as owners (ScopedRegKey), which close them. Nothing
// here logs; failures are false results (or an invalid key) with outputs
// left unchanged and the Win32 last error as the failing call left it. All
// functions are reentrant.
#pragma once

#include <windows.h>

#include <string>

#include "platform/sys/scoped_handle.h"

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

// Opens an existing key with the access of `mode` ("r", "w", "rw"); an
// invalid key on failure.
ScopedRegKey RegOpen(const char* mode, const char* path);
inline ScopedRegKey RegOpen(const char* mode, const std::string& path) {
  return RegOpen(mode, path.c_str());
}

// Opens the key, creating it (and missing parents) first if needed; an
// invalid key on failure.
ScopedRegKey RegCreate(const char* path, REGSAM access);
inline ScopedRegKey RegCreate(const std::string& path, REGSAM access) {
  return RegCreate(path.c_str(), access);
}

// The installers' way to their own keys: makes sure the key exists (created
// with write access and closed again at once), then opens it for reading
// and writing. Invalid when that open fails, whatever the create did.
ScopedRegKey RegCreateThenOpen(const char* path);

// Deletes a key that has no subkeys.
bool RegDelete(const char* path);
inline bool RegDelete(const std::string& path) { return RegDelete(path.c_str()); }

// Stores `value` as REG_SZ, including its terminating NUL (an empty value
// stores exactly two zero bytes).
bool RegSetString(const char* value, const ScopedRegKey& key, const char* name);
inline bool RegSetString(const std::string& value, const ScopedRegKey& key, const char* name) {
  return RegSetString(value.c_str(), key, name);
}

// Reads a REG_SZ value as UTF-8. Any other type, a missing value or a read
// error returns false and leaves `value` unchanged.
bool RegGetString(std::string& value, const ScopedRegKey& key, const char* name);

}  // namespace sys
}  // namespace tessar
