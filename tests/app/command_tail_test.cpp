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

struct CommandCase {
  const char* tail;
  Mode mode;
  const char* folder;
};

// The unattended tails; everything near them but not exactly them keeps
// the meaning it had before they existed.
TEST(CommandTailTest, UnattendedTails) {
  const CommandCase cases[] = {
      {"-silent", Mode::kSilent, ""},
      {"-SILENT", Mode::kSilent, ""},
      {"-uninstall -silent", Mode::kSilentUninstall, ""},
      {"-Uninstall -Silent", Mode::kSilentUninstall, ""},
      {"-silent C:\\Games\\Tollivo", Mode::kSilentFolder, "C:\\Games\\Tollivo"},
      {"-Silent D:\\Program Files\\TM", Mode::kSilentFolder, "D:\\Program Files\\TM"},
      // Everything after the one space is the folder, as written.
      {"-silent  C:\\x", Mode::kSilentFolder, " C:\\x"},
      {"-silent C:\\x ", Mode::kSilentFolder, "C:\\x "},
      {"-silent ", Mode::kSilentFolder, ""},
      {"-silent \"C:\\a b\"", Mode::kSilentFolder, "\"C:\\a b\""},
      // Not exactly one of the tails: what the switch table says.
      {"-silent\tC:\\x", Mode::kFull, ""},
      {"-silentC:\\x", Mode::kFull, ""},
      {" -silent", Mode::kFull, ""},
      {"-uninstall  -silent", Mode::kFull, ""},
      {"-uninstall -silent ", Mode::kFull, ""},
      {"-uninstall -silent C:\\x", Mode::kFull, ""},
      {"-silent -uninstall", Mode::kSilentFolder, "-uninstall"},
      {"-simple -silent", Mode::kFull, ""},
      {"-uninstall", Mode::kUninstall, ""},
      {"-simple", Mode::kSimple, ""},
      {"-onlygame", Mode::kOnlyGame, ""},
      {"", Mode::kFull, ""},
  };
  for (const CommandCase& c : cases) {
    SCOPED_TRACE(c.tail);
    Command command = ParseCommand(c.tail);
    EXPECT_EQ(static_cast<int>(c.mode), static_cast<int>(command.mode));
    EXPECT_EQ(c.folder, command.folder);
    EXPECT_EQ(c.mode == Mode::kSilent || c.mode == Mode::kSilentFolder ||
                  c.mode == Mode::kSilentUninstall,
              IsUnattended(command.mode));
    // The design's switches read exactly as before: an unattended tail is
    // the full mode to SelectMode.
    if (IsUnattended(command.mode)) {
      EXPECT_EQ(Mode::kFull, SelectMode(c.tail));
    }
  }
}

struct FolderCase {
  const char* folder;
  const char* usable;  // nullptr: refused
};

TEST(CommandTailTest, InstallFolders) {
  const FolderCase cases[] = {
      {"C:\\Games\\Tollivo", "C:\\Games\\Tollivo"},
      {"d:\\TM", "d:\\TM"},
      {"C:\\Games\\Tollivo\\", "C:\\Games\\Tollivo"},
      {"C:/Games/Tollivo//", "C:\\Games\\Tollivo"},
      {"C:\\Program Files\\Tollivo Manager", "C:\\Program Files\\Tollivo Manager"},
      {"\"C:\\Program Files\\TM\"", "C:\\Program Files\\TM"},
      {"\\\\server\\share\\TM", "\\\\server\\share\\TM"},
      {"C:\\\xE6\xB8\xB8\xE6\x88\x8F", "C:\\\xE6\xB8\xB8\xE6\x88\x8F"},
      // Relative, or no folder below a root.
      {"Games\\Tollivo", nullptr},
      {"TollivoManager", nullptr},
      {"C:Games", nullptr},
      {"\\Games", nullptr},
      {"C:\\", nullptr},
      {"C:", nullptr},
      {"\\\\server\\share", nullptr},
      {"\\\\server\\share\\", nullptr},
      {"\\\\server", nullptr},
      {"\\\\\\share\\x", nullptr},
      {"", nullptr},
      {"\"\"", nullptr},
      {" C:\\x", nullptr},
      // Components that are not names, characters names cannot hold.
      {"C:\\a\\..\\b", nullptr},
      {"C:\\a\\.\\b", nullptr},
      {"C:\\a\\\\b", nullptr},
      {"C:\\a|b", nullptr},
      {"C:\\a\"b", nullptr},
      {"C:\\a:b", nullptr},
      {"C:\\a*", nullptr},
      {"C:\\a\tb", nullptr},
      {"C:\\a ", nullptr},
      {"C:\\a.", nullptr},
      {"\"C:\\x", nullptr},
  };
  for (const FolderCase& c : cases) {
    SCOPED_TRACE(c.folder);
    std::string out = "unchanged";
    EXPECT_EQ(c.usable != nullptr, CheckInstallFolder(c.folder, &out));
    EXPECT_EQ(c.usable ? c.usable : "unchanged", out);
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
  EXPECT_EQ(CommandTailOf(GetCommandLineW()), GetCommandTail());
}

struct WideTailCase {
  const wchar_t* commandLine;
  const char* tail;  // UTF-8
  Mode mode;
};

// Names outside any one code page survive; the switches match as before.
TEST(CommandTailTest, WideCommandLineKeepsEveryCharacter) {
  const WideTailCase cases[] = {
      {L"TollivoSetup.exe -silent C:\\游戏\\托利沃", "-silent C:\\游戏\\托利沃",
       Mode::kSilentFolder},
      {L"\"C:\\下载\\安装 程序.exe\" -simple", "-simple", Mode::kSimple},
      {L"\"C:\\Téléchargements\\setup.exe\" -UNINSTALL -silent", "-UNINSTALL -silent",
       Mode::kSilentUninstall},
      {L"setup.exe -silent D:\\Игры\\Tollivo ☃", "-silent D:\\Игры\\Tollivo ☃",
       Mode::kSilentFolder},
      {L"\"C:\\游戏\\setup.exe -silent", "", Mode::kFull},  // no closing quote
      {L"setup.exe  -simple", " -simple", Mode::kFull},     // two spaces
      {L"", "", Mode::kFull},
  };
  for (const WideTailCase& c : cases) {
    SCOPED_TRACE(c.tail);
    std::string tail = CommandTailOf(c.commandLine);
    EXPECT_EQ(c.tail, tail);
    EXPECT_EQ(c.mode, ParseCommand(tail).mode);
  }
  EXPECT_EQ("", CommandTailOf(nullptr));
  Command command = ParseCommand(CommandTailOf(L"setup.exe -silent C:\\游戏\\托利沃"));
  EXPECT_EQ("C:\\游戏\\托利沃", command.folder);
}

TEST(EntryTest, MutexName) {
  EXPECT_STREQ(L"Global\\{4d1c7a52-3be0-4f6e-9a17-c2e85b0d6f31}", kInstanceMutexName);
  EXPECT_EQ(4, kExitAnotherInstance);
}

}  // namespace
}  // namespace halcyte
