#include "platform/sys/crash_filter.h"

#include <cstdint>

#include "platform/sys/log.h"
#include "platform/sys/scoped_handle.h"
#include "platform/utils/text.h"

namespace tessar {
namespace sys {

bool FormatCrashCommandLine(wchar_t (&out)[512], HANDLE parent, DWORD pid, DWORD tid,
                            const EXCEPTION_POINTERS* pointers) {
  static_assert(utils::kFormatWideUnits == 512, "command line buffer");
  return utils::FormatWide(out, L"--parent:%u --pid:%u --tid:%u --ep:%u",
                           static_cast<unsigned>(reinterpret_cast<uintptr_t>(parent)),
                           static_cast<unsigned>(pid), static_cast<unsigned>(tid),
                           static_cast<unsigned>(reinterpret_cast<uintptr_t>(pointers)));
}

LONG WINAPI CrashFilter(EXCEPTION_POINTERS* pointers) {
  // A fault inside a log append already holds the lock on this thread;
  // taking it again would spin for ever.
  const bool takeLock = !IsLogLockedByThisThread();
  if (takeLock) LockLog();

  HANDLE self = GetCurrentProcess();
  HANDLE duplicate = nullptr;
  if (DuplicateHandle(self, self, self, &duplicate,
                      PROCESS_DUP_HANDLE | PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, TRUE, 0)) {
    ScopedHandle parent(duplicate);
    wchar_t commandLine[512];
    wchar_t reporter[kLogPathBytes];
    // Only stack buffers from here on: the heap may be what failed.
    if (FormatCrashCommandLine(commandLine, parent.get(), GetCurrentProcessId(),
                               GetCurrentThreadId(), pointers) &&
        utils::Utf8ToWideBuffer(g_logState.crashReporterPath, reporter, kLogPathBytes)) {
      STARTUPINFOW startup;
      ZeroMemory(&startup, sizeof(startup));
      startup.cb = sizeof(startup);
      PROCESS_INFORMATION process;
      ZeroMemory(&process, sizeof(process));
      if (CreateProcessW(reporter, commandLine, nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                         &startup, &process)) {
        ScopedHandle reporterProcess(process.hProcess);
        ScopedHandle reporterThread(process.hThread);
        WaitForSingleObject(reporterProcess.get(), INFINITE);
      }
    }
  }

  if (takeLock) UnlockLog();
  return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace sys
}  // namespace tessar
