// Starting the installed client from the elevated installer without handing
// it the installer's administrator rights.
//
// The installer runs elevated; a program it starts with ShellExecuteW
// inherits that token. The desktop's shell (Explorer) runs as the signed-in
// user, so asking it to open the file starts the client with the user's own
// rights. When no desktop shell answers (no Explorer, or a shell without the
// shell-windows service), ShellExecuteW is the fallback.
//
// The calling thread must have COM initialised (the install dialog does).
#pragma once

#include <string>

namespace halcyte {

enum class LaunchRoute { kNone = 0, kDesktopShell = 1, kDirect = 2 };

// Opens |target| through the desktop shell's IShellDispatch2::ShellExecute
// (verb "open", no arguments, no folder, shown normally). False when the
// desktop shell is not reachable or refused.
bool LaunchThroughDesktopShell(const std::wstring& target);

// LaunchThroughDesktopShell, else ShellExecuteW(NULL, "open", target, NULL,
// NULL, SW_SHOW). Returns the route that started the program, kNone when
// both failed.
LaunchRoute LaunchAsDesktopUser(const std::wstring& target);

}  // namespace halcyte
