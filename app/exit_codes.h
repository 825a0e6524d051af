// The process exit codes, one table for every mode runner and the entry.
// Scripts and the installed-programs list act on these numbers: never
// renumber. A value means different things in different modes (2 is "no
// installer" for -simple and "no game package" for -onlygame), so each mode
// names its own.
#pragma once

namespace halcyte {

enum ExitCode : int {
  kExitDone = 0,  // every mode: finished (the full mode also when never started)

  // -uninstall
  kExitUninstallDeclined = -1,  // the question was answered no
  kExitFilesInUse = -2,         // files in use: not everything was removed

  // -simple
  kExitNoFolder = 1,      // no folder chosen
  kExitNoInstaller = 2,   // the installer could not be initialised (also the full mode)
  kExitInstallError = 3,  // an installer stopped on an error (also -onlygame; -silent: any error)

  // -onlygame
  kExitNoGamePackage = 2,  // no game package beside the executable

  // the full mode
  kExitRemoved = 1,      // given up: the installation was taken back
  kExitBadGameInfo = 3,  // the game package's description did not parse

  // the entry
  kExitAnotherInstance = 4,  // a second instance
};

}  // namespace halcyte
