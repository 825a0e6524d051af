#include "app/entry.h"

#include <windows.h>

#include "app/command_tail.h"
#include "app/runners.h"
#include "shell/product.h"
#include "platform/sys/log.h"
#include "platform/sys/own_image.h"
#include "platform/sys/scoped_handle.h"
#include "platform/sys/system_info.h"
#include "platform/utils/text.h"

namespace halcyte {

const wchar_t kInstanceMutexName[] = L"Global\\{4d1c7a52-3be0-4f6e-9a17-c2e85b0d6f31}";

std::string CommandTailOf(const wchar_t* commandLine) {
  if (!commandLine) return std::string();
  return CutCommandTail(tessar::utils::WideToUtf8(commandLine).c_str());
}

// The wide line: the narrow one is in the system's code page, where a
// folder name outside it (Chinese on a Western system, or the reverse for
// some characters) would already be lost.
std::string GetCommandTail() { return CommandTailOf(GetCommandLineW()); }

namespace {

int RunMode(const Command& command) {
  switch (command.mode) {
    case Mode::kUninstall:
      return RunUninstall();
    case Mode::kSimple:
      return RunSimple();
    case Mode::kOnlyGame:
      return RunOnlyGame();
    case Mode::kSilent:
    case Mode::kSilentFolder:
      return RunSilentInstall(command);
    case Mode::kSilentUninstall:
      return RunSilentUninstall();
    case Mode::kFull:
      break;
  }
  return RunFull();
}

}  // namespace

int RunEntry() {
  // Before any library is loaded on demand: an installer is often started
  // from a downloads folder that may hold planted DLLs.
  tessar::sys::RestrictDllSearchToSystem();
  // Before anything else: the uninstaller copy is made from this handle, not
  // from whatever lies under the installer's name later.
  const bool imageHeld = tessar::sys::HoldOwnImage();
  tessar::sys::InitLogging(kProductFolder);
  if (!imageHeld) TLOG_WARNING << "Own executable not held: no uninstaller copy can be made";

  // Read before the mutex only so that an unattended run can be refused
  // without a message box; no mode starts before the mutex is held.
  const Command command = ParseCommand(GetCommandTail());

  tessar::sys::ScopedHandle mutex(CreateMutexW(nullptr, FALSE, kInstanceMutexName));
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    if (IsUnattended(command.mode)) {
      TLOG_WARNING << "Silent run refused: another instance is running";
    } else {
      MessageBoxW(nullptr, L"已经打开一个安装实例", kNoticeTitle, MB_OK | MB_ICONINFORMATION);
    }
    mutex.release();  // left to process exit
    return kExitAnotherInstance;
  }

  int code = RunMode(command);
  mutex.reset();
  return code;
}

}  // namespace halcyte
