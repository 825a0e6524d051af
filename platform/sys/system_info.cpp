#include "platform/sys/system_info.h"

#include <shlobj.h>

#include <cwchar>
#include <memory>
#include <new>

#include "platform/utils/text.h"

namespace tessar {
namespace sys {

using utils::Utf8ToWideBuffer;
using utils::WideToUtf8Buffer;

std::string GetCommonAppDataDir() {
  wchar_t path[MAX_PATH];
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path))) {
    return std::string();
  }
  char text[kSysPathUnits];
  if (!WideToUtf8Buffer(path, text, kSysPathUnits)) return std::string();
  return text;
}

int GetRoomiestFixedDrive() {
  DWORD drives = GetLogicalDrives();
  int best = 0;
  ULONGLONG bestFree = 0;
  for (int i = 0; i < 26; ++i) {
    if (!(drives & (1u << i))) continue;
    wchar_t root[3] = {static_cast<wchar_t>(L'A' + i), L':', L'\0'};
    if (GetDriveTypeW(root) != DRIVE_FIXED) continue;
    ULARGE_INTEGER available;
    if (!GetDiskFreeSpaceExW(root, &available, nullptr, nullptr)) continue;
    if (available.QuadPart > bestFree) {
      bestFree = available.QuadPart;
      best = i;
    }
  }
  return best;
}

namespace {

DWORD ReportedMajorVersion() {
  OSVERSIONINFOW info = {};
  info.dwOSVersionInfoSize = sizeof(info);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  if (!GetVersionExW(&info)) return 0;
#pragma GCC diagnostic pop
  return info.dwMajorVersion;
}

}  // namespace

bool IsVersion6OrLater() { return ReportedMajorVersion() >= 6; }

bool IsVersion6() {
  OSVERSIONINFOW info = {};
  info.dwOSVersionInfoSize = sizeof(info);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  if (!GetVersionExW(&info)) return false;
#pragma GCC diagnostic pop
  return info.dwMajorVersion == 6;
}

bool GetFileVersion(uint64_t& version, const char* path) {
  wchar_t widePath[kSysPathUnits];
  if (!Utf8ToWideBuffer(path, widePath, kSysPathUnits)) return false;
  DWORD handle = 0;
  DWORD size = GetFileVersionInfoSizeW(widePath, &handle);
  if (size == 0) return false;
  std::unique_ptr<BYTE[]> block(new (std::nothrow) BYTE[size]);
  if (!block) return false;
  if (!GetFileVersionInfoW(widePath, 0, size, block.get())) return false;
  VS_FIXEDFILEINFO* info = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(block.get(), L"\\", reinterpret_cast<void**>(&info), &length)) return false;
  if (!info || length < sizeof(VS_FIXEDFILEINFO)) return false;
  version = (static_cast<uint64_t>(info->dwFileVersionMS) << 32) | info->dwFileVersionLS;
  return true;
}

HMODULE GetOwnModule() {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCWSTR>(&GetOwnModule), &module)) {
    return nullptr;
  }
  return module;
}

namespace {

std::string ModuleFileName(HMODULE module) {
  wchar_t path[kSysPathUnits];
  DWORD length = GetModuleFileNameW(module, path, kSysPathUnits);
  // A full buffer means the name was cut (and may lack its terminator).
  if (length == 0 || length >= static_cast<DWORD>(kSysPathUnits)) return std::string();
  char text[kSysPathUnits];
  if (!WideToUtf8Buffer(path, text, kSysPathUnits)) return std::string();
  return text;
}

}  // namespace

std::string GetModulePath() {
  HMODULE module = GetOwnModule();
  if (!module) return std::string();
  return ModuleFileName(module);
}

std::string GetExePath() { return ModuleFileName(nullptr); }

ScopedModule LoadSystemLibrary(const wchar_t* name) {
  if (!name || !*name) return ScopedModule();
  ScopedModule module(LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
  if (module || GetLastError() != ERROR_INVALID_PARAMETER) return module;
  // Windows 7 without the DLL search update does not know the flag: name
  // the system folder explicitly instead.
  wchar_t path[kSysPathUnits];
  UINT length = GetSystemDirectoryW(path, kSysPathUnits);
  if (length == 0 || length + 1 + wcslen(name) >= static_cast<size_t>(kSysPathUnits))
    return ScopedModule();
  path[length] = L'\\';
  wcscpy(path + length + 1, name);
  return ScopedModule(LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
}

bool RestrictDllSearchToSystem() {
  // Looked up at run time: Windows 7 has it only with its DLL search update.
  using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  auto setDefault = kernel ? reinterpret_cast<SetDefaultDllDirectoriesFn>(reinterpret_cast<void*>(
                                 GetProcAddress(kernel, "SetDefaultDllDirectories")))
                           : nullptr;
  if (setDefault && setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32)) return true;
  SetDllDirectoryW(L"");
  return false;
}

FARPROC WINAPI DelayLoadHook(unsigned notification, PDelayLoadInfo info) {
  if (notification != dliNotePreLoadLibrary || !info || !info->szDll) return nullptr;
  // A null answer alone would let the helper run its own LoadLibraryA
  // search (the executable's folder first on a Windows 7 without
  // SetDefaultDllDirectories). So whenever the library does not come from
  // the system folder, the helper is pointed at a full path in that folder
  // (or, for a name that is no plain file name, at a path that cannot
  // exist): its LoadLibraryA then fails the same way and searches nowhere.
  static thread_local char noSearch[kSysPathUnits];
  lstrcpynA(noSearch, "\\\\?\\nowhere\\nothing.dll", kSysPathUnits);
  // Delay-loaded names are plain ASCII file names ("version.dll").
  wchar_t name[64];
  size_t i = 0;
  bool plain = true;
  for (; info->szDll[i] && i + 1 < sizeof(name) / sizeof(name[0]); ++i) {
    unsigned char c = static_cast<unsigned char>(info->szDll[i]);
    if (c >= 0x80 || c == '\\' || c == '/' || c == ':') plain = false;
    name[i] = c;
  }
  if (info->szDll[i]) plain = false;
  name[i] = 0;
  if (plain) {
    // The delay-load helper keeps the library for the life of the process.
    HMODULE module = LoadSystemLibrary(name).release();
    if (module) return reinterpret_cast<FARPROC>(module);
    UINT length = GetSystemDirectoryA(noSearch, kSysPathUnits);
    if (length == 0 || length + 1 + i >= static_cast<size_t>(kSysPathUnits)) {
      lstrcpynA(noSearch, "\\\\?\\nowhere\\nothing.dll", kSysPathUnits);
    } else {
      noSearch[length] = '\\';
      lstrcpynA(noSearch + length + 1, info->szDll, kSysPathUnits - length - 1);
    }
  }
  info->szDll = noSearch;
  return nullptr;
}

}  // namespace sys
}  // namespace tessar

// The delay-load helper asks this hook before its own LoadLibraryA, so every
// delay-loaded system library (cmake/DelayLoad.cmake) comes from the system
// folder, also on a Windows 7 without SetDefaultDllDirectories. Defined here,
// beside RestrictDllSearchToSystem, so that every program calling that links it.
extern "C" PfnDliHook __pfnDliNotifyHook2 = tessar::sys::DelayLoadHook;
