// Facts about the machine and the running program: the machine-wide
// application data folder, the fixed drive with the most free space, the
// Windows major version, the version resource of an executable, the paths
// of the running module and executable, and loading system libraries.
//
// Paths are UTF-8. Failures give false, 0 or an empty string; nothing here
// logs. All functions are reentrant and keep no state.
#pragma once

#include <windows.h>
#include <delayimp.h>

#include <cstdint>
#include <string>

#include "platform/sys/scoped_handle.h"

namespace tessar {
namespace sys {

// Fixed path buffers, in units, of the helpers below (MAX_PATH + 4).
constexpr int kSysPathUnits = 264;

// Application data common to all users (C:\ProgramData); empty on failure.
std::string GetCommonAppDataDir();

// Index (0 = A) of the fixed drive with the most bytes available to the
// caller; ties keep the lower letter. 0 also when there is no fixed drive
// with free space, which callers cannot tell apart from A.
int GetRoomiestFixedDrive();

// True when the system reports major version 6 (Vista to 8.1 as seen by
// an executable without a compatibility manifest entry for later ones).
bool IsVersion6();

// True from Vista on, whatever later version the system reports: with the
// manifest's Windows 10 entry, Windows 10 and 11 report 10.0.
bool IsVersion6OrLater();

// The fixed file version of `path`, dwFileVersionMS in the upper half
// (1.2.3.4 is 0x0001000200030004). False, version untouched, when the file
// has no version resource.
bool GetFileVersion(uint64_t& version, const char* path);
inline bool GetFileVersion(uint64_t& version, const std::string& path) {
  return GetFileVersion(version, path.c_str());
}

// Full path of the module that contains this code (the executable, since
// the library is linked statically), and of the process's executable.
std::string GetModulePath();
std::string GetExePath();

// Handle of the module that contains this code; the reference count is
// not changed, so it is never freed.
HMODULE GetOwnModule();

// Loads a library from the system folder only (never the application
// folder, the current folder or PATH). `name` is a bare file name such as
// L"dwmapi.dll". Invalid when it cannot be loaded. A library meant to stay
// loaded for the life of the process is release()d.
ScopedModule LoadSystemLibrary(const wchar_t* name);

// Makes the system folder the only place the loader searches for libraries
// loaded on demand (SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32));
// on a Windows 7 without that function, at least drops the current folder
// from the search (SetDllDirectoryW(L"")). Returns true in the first case.
// Call first thing in the process, before any other thread exists.
bool RestrictDllSearchToSystem();

// The delay-load helper's notification hook (installed for the whole
// program): before a delay-loaded library is loaded it returns that
// library loaded by LoadSystemLibrary. When that fails (or the name has a
// path) it returns null and points info->szDll at a full path that the
// helper's own LoadLibraryA cannot find elsewhere (the system folder's copy
// of the name, or a path that cannot exist), so the helper's search is
// never used and the load fails as for a missing library. Other
// notifications return null and change nothing.
FARPROC WINAPI DelayLoadHook(unsigned notification, PDelayLoadInfo info);

}  // namespace sys
}  // namespace tessar
