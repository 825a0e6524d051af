// The mode runners. Each runs one mode of the installer to its end on the
// main thread and returns the process exit code (app/exit_codes.h):
//   RunUninstall  "-uninstall": -1 not confirmed, 0 removed, -2 files in use
//   RunSimple     "-simple":     1 no folder, 2 no installer, 0 done, 3 error
//   RunOnlyGame   "-onlygame":   2 no game package, 0 done, 3 error
//   RunFull       no switch:     3 bad game description, 2 no installer,
//                                0 done or cancelled with a game, 1 removed
//   RunSilentInstall   "-silent" and "-silent <folder>": 0 done, 3 error
//   RunSilentUninstall "-uninstall -silent": 0 removed, -2 files in use
// The silent runners show nothing and wait for nobody; they log instead.
// The installer objects a runner creates live on its stack; their
// destruction stops and joins their workers.
#pragma once

#include "app/exit_codes.h"
#include "app/command_tail.h"

namespace halcyte {

int RunUninstall();
int RunSimple();
int RunOnlyGame();
int RunFull();
int RunSilentInstall(const Command& command);
int RunSilentUninstall();

}  // namespace halcyte
