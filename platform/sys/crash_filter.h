// The unhandled-exception filter that hands a crashing process to the
// crash reporter (g_logState.crashReporterPath) and then lets it die without
// the system's error dialog.
//
// The reporter runs elevated, like the installer, so it is never taken from
// the installer's own folder (typically the user's downloads, where anyone
// may drop a dumper.exe): the installer carries it as a resource and
// InstallCrashReporter copies it into a folder below the Windows folder,
// which only administrators can write.
//
// The reporter is started with the command line
//   --parent:<h> --pid:<pid> --tid:<tid> --ep:<address>
// (unsigned decimal): an inheritable handle to this process with
// PROCESS_DUP_HANDLE | PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, the
// process id, the faulting thread's id and the address of the
// EXCEPTION_POINTERS record in this process. The faulting thread waits,
// holding the log lock, until the reporter exits.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>

namespace tessar {
namespace sys {

// Installed by InitLogging with SetUnhandledExceptionFilter. Always returns
// EXCEPTION_EXECUTE_HANDLER, also when the reporter cannot be started.
LONG WINAPI CrashFilter(EXCEPTION_POINTERS* pointers);

// Name of the RCDATA resource holding the crash reporter executable, packed
// as one XZ stream (the build compresses it; most of the installer's size
// would otherwise be this copy).
constexpr wchar_t kCrashReporterResource[] = L"TOLLIVO_CRASH_REPORTER";

// Unpacks a packed reporter into `out`. False, with `out` empty, unless the
// data is exactly one complete XZ stream whose integrity check holds and
// whose content is at most 16 MiB.
bool UnpackCrashReporter(const void* packed, size_t size, std::string* out);

// Copies the reporter embedded in this module to
// <Windows>\<productFolder>\CrashReporter\dumper.exe (kept when it already
// holds the same bytes) and returns that path in UTF-8; empty when the module
// carries no reporter, the embedded copy does not unpack, or the copy cannot
// be made (then there is no reporter).
std::string InstallCrashReporter(const char* productFolder);
// The same with the packed reporter given.
std::string InstallCrashReporterFrom(const void* packed, size_t size, const char* productFolder);

// The folder InstallCrashReporter copies the reporter into,
// <Windows>\<productFolder>\CrashReporter, in UTF-8; empty when the Windows
// folder cannot be found. An uninstall removes it.
std::string CrashReporterFolder(const char* productFolder);

// The reporter's command line for the given values (at most 511 units).
bool FormatCrashCommandLine(wchar_t (&out)[512], HANDLE parent, DWORD pid, DWORD tid,
                            const EXCEPTION_POINTERS* pointers);

}  // namespace sys
}  // namespace tessar
