#include "platform/sys/registry.h"

#include <cstring>
#include <cwchar>
#include <memory>
#include <new>

#include "platform/utils/text.h"

namespace tessar {
namespace sys {

using utils::Utf8ToWideBuffer;

bool RegSplitPath(const char* path, HKEY& root, const char*& subkey) {
  if (!path) return false;
  HKEY found;
  if (std::strncmp(path, "HKCU", 4) == 0) {
    found = HKEY_CURRENT_USER;
  } else if (std::strncmp(path, "HKLM", 4) == 0) {
    found = HKEY_LOCAL_MACHINE;
  } else {
    return false;
  }
  const char* rest = path + 4;
  if (*rest == '\\') ++rest;
  root = found;
  subkey = rest;
  return true;
}

REGSAM RegAccessOfMode(const char* mode) {
  REGSAM access = 0;
  for (; mode && *mode; ++mode) {
    if (*mode == 'r') access |= KEY_READ;
    if (*mode == 'w') access |= KEY_WRITE;
  }
  return access;
}

namespace {

// Root and UTF-16 subkey of a registry path; false for a bad root or a
// subkey that does not fit kRegPathUnits.
bool ResolvePath(const char* path, HKEY& root, wchar_t (&subkey)[kRegPathUnits]) {
  const char* rest = nullptr;
  if (!RegSplitPath(path, root, rest)) return false;
  return Utf8ToWideBuffer(rest, subkey, kRegPathUnits);
}

// A NULL name stays NULL (the key's default value).
bool ConvertName(const char* name, wchar_t (&buffer)[kRegPathUnits], const wchar_t*& out) {
  if (!name) {
    out = nullptr;
    return true;
  }
  out = buffer;
  return Utf8ToWideBuffer(name, buffer, kRegPathUnits);
}

}  // namespace

ScopedRegKey RegOpen(const char* mode, const char* path) {
  ScopedRegKey key;
  if (!mode || !path) return key;
  HKEY root;
  wchar_t subkey[kRegPathUnits];
  if (!ResolvePath(path, root, subkey)) return key;
  if (RegOpenKeyExW(root, subkey, 0, RegAccessOfMode(mode), key.put()) != ERROR_SUCCESS)
    key.release();  // nothing was opened; the slot may hold anything
  return key;
}

ScopedRegKey RegCreate(const char* path, REGSAM access) {
  ScopedRegKey key;
  HKEY root;
  wchar_t subkey[kRegPathUnits];
  if (!ResolvePath(path, root, subkey)) return key;
  if (RegCreateKeyExW(root, subkey, 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, key.put(),
                      nullptr) != ERROR_SUCCESS) {
    key.release();
  }
  return key;
}

ScopedRegKey RegCreateThenOpen(const char* path) {
  RegCreate(path, KEY_WRITE);  // closed at once: only its existence matters
  return RegOpen("rw", path);
}

bool RegDelete(const char* path) {
  HKEY root;
  wchar_t subkey[kRegPathUnits];
  if (!ResolvePath(path, root, subkey)) return false;
  return RegDeleteKeyW(root, subkey) == ERROR_SUCCESS;
}

bool RegSetString(const char* value, const ScopedRegKey& key, const char* name) {
  if (!value || !key) return false;
  wchar_t nameBuffer[kRegPathUnits];
  const wchar_t* wideName;
  if (!ConvertName(name, nameBuffer, wideName)) return false;
  std::wstring wide = utils::Utf8ToWide(value);
  if (wide.empty() && *value) return false;  // the value did not convert
  DWORD bytes = static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t));
  return RegSetValueExW(key.get(), wideName, 0, REG_SZ, reinterpret_cast<const BYTE*>(wide.c_str()),
                        bytes) == ERROR_SUCCESS;
}

bool RegGetString(std::string& value, const ScopedRegKey& key, const char* name) {
  if (!key) return false;
  wchar_t nameBuffer[kRegPathUnits];
  const wchar_t* wideName;
  if (!ConvertName(name, nameBuffer, wideName)) return false;

  DWORD type = 0;
  DWORD size = 0;
  if (RegQueryValueExW(key.get(), wideName, nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
    return false;
  if (type != REG_SZ) return false;

  // Stored strings may lack their terminator or have an odd size: keep at
  // least two zero wide characters after the data and never read past them.
  DWORD capacity = (size & ~3u) + 4;
  std::unique_ptr<BYTE[]> data(new (std::nothrow) BYTE[capacity]());
  if (!data) return false;
  DWORD read = size;
  if (RegQueryValueExW(key.get(), wideName, nullptr, &type, data.get(), &read) != ERROR_SUCCESS)
    return false;
  if (type != REG_SZ) return false;
  const wchar_t* text = reinterpret_cast<const wchar_t*>(data.get());
  size_t units = wcsnlen(text, capacity / sizeof(wchar_t));
  value = units ? utils::WideToUtf8(text, static_cast<int>(units)) : std::string();
  return true;
}

}  // namespace sys
}  // namespace tessar
