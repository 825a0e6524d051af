// The command tail and the mode it selects.
#include "app/command_tail.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "app/entry.h"

namespace halcyte {
namespace {

struct TailCase {
  const char* commandLine;
  const char* tail;
  Mode mode;
};

TEST(CommandTailTest, Table) {
  const TailCase cases[] = {
      {"\"C:\\Program Files\\Setup Dir\\TollivoSetup.exe\" -simple", "-simple", Mode::kSimple},
      {"\"C:\\Program Files\\TollivoSetup.exe\" -SIMPLE", "-SIMPLE", Mode::kSimple},
      {"\"C:\\a b\\TollivoSetup.exe\" -Uninstall", "-Uninstall", Mode::kUninstall},
      {"\"C:\\a b\\TollivoSetup.exe\" -onlygame", "-onlygame", Mode::kOnlyGame},
      {"TollivoSetup.exe -uninstall", "-uninstall", Mode::kUninstall},
      {"C:\\dir\\TollivoSetup.exe -onlyGAME", "-onlyGAME", Mode::kOnlyGame},
      // Two spaces: the tail keeps the second one and matches nothing.
      {"\"C:\\a b\\TollivoSetup.exe\"  -simple", " -simple", Mode::kFull},
      {"\"C:\\a b\\TollivoSetup.exe\" -simple ", "-simple ", Mode::kFull},
      {"\"C:\\a b\\TollivoSetup.exe\" -simple now", "-simple now", Mode::kFull},
      {"\"C:\\a b\\TollivoSetup.exe\" -simple\t", "-simple\t", Mode::kFull},
      {"\"C:\\a b\\TollivoSetup.exe\" simple", "simple", Mode::kFull},
      {"\"C:\\a b\\TollivoSetup.exe\" -uninstal", "-uninstal", Mode::kFull},
      {"\"C:\\a b\\TollivoSetup.exe\" ", "", Mode::kFull},
      // No space after the program name: no tail.
      {"TollivoSetup.exe", "", Mode::kFull},
      {"\"C:\\a b\\TollivoSetup.exe\"", "", Mode::kFull},
      {"\"C:\\a b\\TollivoSetup.exe\"-simple", "", Mode::kFull},
      // An opening quote without a closing one: no tail.
      {"\"C:\\a b\\TollivoSetup.exe -simple", "", Mode::kFull},
      // The search for the space starts after the closing quote only.
      {"\"C:\\a\" b\\TollivoSetup.exe -simple", "b\\TollivoSetup.exe -simple", Mode::kFull},
      {"", "", Mode::kFull},
      {"\"\" -simple", "-simple", Mode::kSimple},
  };
  for (const TailCase& c : cases) {
    SCOPED_TRACE(c.commandLine);
    std::string tail = CutCommandTail(c.commandLine);
    EXPECT_EQ(c.tail, tail);
    EXPECT_EQ(static_cast<int>(c.mode), static_cast<int>(SelectMode(tail)));
  }
}

TEST(CommandTailTest, NullCommandLine) { EXPECT_EQ("", CutCommandTail(nullptr)); }

TEST(CommandTailTest, SwitchComparisonIsAsciiOnly) {
  EXPECT_EQ(Mode::kFull, SelectMode("-simpl\xC3\xA9"));
  EXPECT_EQ(Mode::kFull, SelectMode(std::string("-simple\0x", 9)));
  EXPECT_EQ(Mode::kSimple, SelectMode("-sImPlE"));
}

TEST(CommandTailTest, ProcessTailIsCutFromTheRealCommandLine) {
  // The test runner is started with its own arguments (or none): whatever
  // they are, the tail is what follows the program name.
  EXPECT_EQ(CutCommandTail(GetCommandLineA()), GetCommandTail());
}

TEST(EntryTest, MutexName) {
  EXPECT_STREQ(L"Global\\{4d1c7a52-3be0-4f6e-9a17-c2e85b0d6f31}", kInstanceMutexName);
  EXPECT_EQ(4, kExitAnotherInstance);
}

}  // namespace
}  // namespace halcyte
