// The exit codes are the runners' contract with scripts and the README's
// table: each name keeps its number.
#include "app/exit_codes.h"

#include <gtest/gtest.h>

namespace halcyte {
namespace {

TEST(ExitCodesTest, NumbersOfTheModes) {
  struct Case {
    const char* name;
    int code;
    int number;
  };
  const Case cases[] = {
      {"done", kExitDone, 0},
      {"uninstall declined", kExitUninstallDeclined, -1},
      {"files in use", kExitFilesInUse, -2},
      {"no folder", kExitNoFolder, 1},
      {"no installer", kExitNoInstaller, 2},
      {"install error", kExitInstallError, 3},
      {"no game package", kExitNoGamePackage, 2},
      {"removed", kExitRemoved, 1},
      {"bad game info", kExitBadGameInfo, 3},
      {"another instance", kExitAnotherInstance, 4},
  };
  for (const Case& c : cases) EXPECT_EQ(c.number, c.code) << c.name;
}

}  // namespace
}  // namespace halcyte
