// The unhandled-exception filter that hands a crashing process to the
// crash reporter (g_logState.crashReporterPath, dumper.exe beside the
// executable) and then lets it die without the system's error dialog.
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

namespace tessar {
namespace sys {

// Installed by InitLogging with SetUnhandledExceptionFilter. Always returns
// EXCEPTION_EXECUTE_HANDLER, also when the reporter cannot be started.
LONG WINAPI CrashFilter(EXCEPTION_POINTERS* pointers);

// The reporter's command line for the given values (at most 511 units).
bool FormatCrashCommandLine(wchar_t (&out)[512], HANDLE parent, DWORD pid, DWORD tid,
                            const EXCEPTION_POINTERS* pointers);

}  // namespace sys
}  // namespace tessar
