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

bool RegOpen(const char* mode, HKEY& key, const char* path) {
  if (!mode || !path) return false;
  HKEY root;
  wchar_t subkey[kRegPathUnits];
  if (!ResolvePath(path, root, subkey)) return false;
  HKEY opened = nullptr;
  if (RegOpenKeyExW(root, subkey, 0, RegAccessOfMode(mode), &opened) != ERROR_SUCCESS) return false;
  key = opened;
  return true;
}

bool RegCreate(const char* path, REGSAM access, HKEY& key) {
  HKEY root;
  wchar_t subkey[kRegPathUnits];
  if (!ResolvePath(path, root, subkey)) return false;
  HKEY created = nullptr;
  LONG rc = RegCreateKeyExW(root, subkey, 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr,
                            &created, nullptr);
  if (rc != ERROR_SUCCESS) return false;
  key = created;
  return true;
}

bool RegDelete(const char* path) {
  HKEY root;
  wchar_t subkey[kRegPathUnits];
  if (!ResolvePath(path, root, subkey)) return false;
  return RegDeleteKeyW(root, subkey) == ERROR_SUCCESS;
}

bool RegSetString(const char* value, HKEY& key, const char* name) {
  if (!value || !key) return false;
  wchar_t nameBuffer[kRegPathUnits];
  const wchar_t* wideName;
  if (!ConvertName(name, nameBuffer, wideName)) return false;
  std::wstring wide = utils::Utf8ToWide(value);
  if (wide.empty() && *value) return false;  // the value did not convert
  DWORD bytes = static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t));
  return RegSetValueExW(key, wideName, 0, REG_SZ, reinterpret_cast<const BYTE*>(wide.c_str()),
                        bytes) == ERROR_SUCCESS;
}

bool RegGetString(std::string& value, HKEY& key, const char* name) {
  if (!key) return false;
  wchar_t nameBuffer[kRegPathUnits];
  const wchar_t* wideName;
  if (!ConvertName(name, nameBuffer, wideName)) return false;

  DWORD type = 0;
  DWORD size = 0;
  if (RegQueryValueExW(key, wideName, nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
    return false;
  if (type != REG_SZ) return false;

  // Stored strings may lack their terminator or have an odd size: keep at
  // least two zero wide characters after the data and never read past them.
  DWORD capacity = (size & ~3u) + 4;
  std::unique_ptr<BYTE[]> data(new (std::nothrow) BYTE[capacity]());
  if (!data) return false;
  DWORD read = size;
  if (RegQueryValueExW(key, wideName, nullptr, &type, data.get(), &read) != ERROR_SUCCESS)
    return false;
  if (type != REG_SZ) return false;
  const wchar_t* text = reinterpret_cast<const wchar_t*>(data.get());
  size_t units = wcsnlen(text, capacity / sizeof(wchar_t));
  value = units ? utils::WideToUtf8(text, static_cast<int>(units)) : std::string();
  return true;
}

}  // namespace sys
}  // namespace tessar
