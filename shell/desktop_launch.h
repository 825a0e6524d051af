// Starting the installed client from the elevated installer without handing
// it the installer's administrator rights.
//
// The installer runs elevated; a program it starts with ShellExecuteW
// inherits that token. The desktop's shell (Explorer) runs as the signed-in
// user, so asking it to open the file starts the client with the user's own
// rights. When no desktop shell answers (no Explorer, or a shell without the
// shell-windows service), the target is started with a token of the
// signed-in user: the shell window's process token, else this process's
// linked (unelevated) token. The new process is created suspended and only
// let run when its token is not elevated. Without such a token nothing is
// started: the installer's own token is never used.
//
// The calling thread must have COM initialised (the install dialog does).
#pragma once

#include <string>

namespace halcyte {

enum class LaunchRoute { kNone = 0, kDesktopShell = 1, kUserToken = 2 };

// Opens |target| through the desktop shell's IShellDispatch2::ShellExecute
// (verb "open", no arguments, no folder, shown normally). False when the
// desktop shell is not reachable, runs elevated itself (or its elevation
// cannot be read), or refused.
bool LaunchThroughDesktopShell(const std::wstring& target);

// Starts |target| with an unelevated token of the signed-in user (see
// above): an .exe directly (no arguments, the caller's folder), anything
// else (a URL) through rundll32's url.dll,FileProtocolHandler from the
// system folder. False, with the reason in |why| (ASCII), when no such
// token can be had or the start failed.
bool LaunchWithUserToken(const std::wstring& target, std::string* why);

// LaunchThroughDesktopShell, else LaunchWithUserToken. Returns the route
// that started the program, kNone (reason in |why|) when both failed.
LaunchRoute LaunchAsDesktopUser(const std::wstring& target, std::string* why = nullptr);

}  // namespace halcyte
