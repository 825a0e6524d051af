// The checks on registry values that the elevated installer deletes below
// or writes into: the shape of our own uninstaller copy, the folders an
// install location or a game library must stay clear of. The folders below
// are made up (they need not exist); links are covered by the e2e driver
// hostile_registry_e2e.py, which can make them in a throw-away prefix.
#include "installer/trusted_paths.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace halcyte {
namespace {

SystemFolders Folders() {
  SystemFolders s;
  s.windows = "C:\\Windows";
  s.profile = "C:\\Users\\me";
  s.profilesRoot = "C:\\Users";
  s.programFiles = {"C:\\Program Files", "C:\\Program Files (x86)"};
  s.shellFolders = {"C:\\Users\\me\\Desktop", "C:\\ProgramData", "D:\\Shared\\Docs"};
  return s;
}

struct Case {
  const char* path;
  bool accepted;
};

TEST(OwnUninstallerPathTest, OnlyTheShapeTheInstallerWrites) {
  const Case cases[] = {
      {"C:\\Windows\\ClientInstaller\\{0badc0de-0000-4000-8000-00000000abcd}\\installer.exe", true},
      {"c:\\WINDOWS\\clientinstaller\\{0BADC0DE-0000-4000-8000-00000000ABCD}\\INSTALLER.EXE", true},
      {"C:\\installer.exe", false},  // the drive root's folder
      {"installer.exe", false},      // relative: the current folder
      {"", false},
      {"C:\\Users\\me\\installer.exe", false},  // a user's folder
      {"C:\\Windows\\ClientInstaller\\installer.exe", false},
      {"C:\\Windows\\ClientInstaller\\{0badc0de-0000-4000-8000-00000000abcd}\\x\\installer.exe",
       false},  // an extra segment
      {"C:\\Windows\\ClientInstaller\\{0badc0de-0000-4000-8000-00000000abcd}\\..\\installer.exe",
       false},
      {"C:\\Windows\\ClientInstaller\\{..\\..\\..\\..\\..\\..\\..\\..\\..}\\installer.exe", false},
      {"C:\\Windows\\ClientInstaller\\{0badc0de-0000-4000-8000-00000000abcg}\\installer.exe",
       false},  // not hexadecimal
      {"C:\\Windows\\ClientInstaller\\{0badc0de00000-4000-8000-00000000abcd}\\installer.exe",
       false},  // dash missing
      {"C:\\Windows\\ClientInstaller\\0badc0de-0000-4000-8000-00000000abcd\\installer.exe",
       false},  // no braces
      {"C:/Windows/ClientInstaller/{0badc0de-0000-4000-8000-00000000abcd}/installer.exe", false},
      {"D:\\Windows\\ClientInstaller\\{0badc0de-0000-4000-8000-00000000abcd}\\installer.exe",
       false},  // another drive's Windows folder
      {"C:\\Windows\\ClientInstaller\\{0badc0de-0000-4000-8000-00000000abcd}\\installer.exe.bak",
       false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.accepted, IsOwnUninstallerPath(c.path, "C:\\Windows")) << c.path;
  }
  // Without a Windows folder nothing is ours.
  EXPECT_FALSE(IsOwnUninstallerPath(cases[0].path, ""));
}

TEST(InstallLocationTest, RefusesSystemFoldersAndTheirParents) {
  const Case cases[] = {
      {"C:\\Program Files\\TollivoManager", true},
      {"D:\\Games\\TollivoManager", true},
      {"C:\\Users\\me\\Games\\TollivoManager", true},
      {"D:/Games/TollivoManager/", true},  // other separators, trailing one
      {"C:\\", false},
      {"C:", false},
      {"D:\\", false},
      {"C:\\Windows", false},
      {"c:\\windows\\system32", false},  // inside the Windows folder
      {"C:\\Windows\\TollivoManager", false},
      {"C:\\Program Files", false},
      {"C:\\PROGRAM FILES (X86)", false},
      {"C:\\Users", false},
      {"C:\\Users\\me", false},
      {"C:\\Users\\me\\Desktop", false},
      {"C:\\ProgramData", false},
      {"D:\\Shared", false},        // holds a shell folder
      {"TollivoManager", false},    // relative
      {"\\TollivoManager", false},  // no drive
      {"C:TollivoManager", false},  // drive-relative
      {"\\\\server\\share\\TollivoManager", false},
      {"C:\\Games\\..\\Windows", false},
      {"C:\\Games\\.\\TollivoManager", false},
      {"C:\\Games\\\\TollivoManager", false},
      {"C:\\Games\\TollivoManager:stream", false},
      {"", false},
  };
  SystemFolders system = Folders();
  for (const Case& c : cases) {
    EXPECT_EQ(c.accepted, IsRemovableInstallLocation(c.path, system)) << c.path;
  }
}

TEST(LibraryPathTest, OnlyPlainFoldersOutsideSystemAndOtherUsers) {
  const Case cases[] = {
      {"C:\\TollivoLibrary", true},
      {"C:\\Games\\Library", true},
      {"C:\\Users\\me\\Games", true},  // the running user's own
      {"C:\\Users\\me\\Desktop\\Games", true},
      {"C:\\Windows\\Temp\\lib", false},
      {"C:\\Windows", false},
      {"C:\\Program Files\\Lib", false},
      {"C:\\Program Files (x86)\\Lib", false},
      {"C:\\Users\\other\\Games", false},  // another user's profile
      {"C:\\Users\\Public\\Games", false},
      {"C:\\Users", false},
      {"C:\\Users\\me", false},
      {"C:\\", false},
      {"C:\\ProgramData", false},
      {"Library", false},
      {"..\\Library", false},
      {"C:\\Games\\..\\Windows\\System32", false},
      {"\\\\server\\share\\Library", false},  // not a local fixed drive
      {"", false},
  };
  SystemFolders system = Folders();
  for (const Case& c : cases) {
    EXPECT_EQ(c.accepted, IsAcceptableLibraryPath(c.path, system)) << c.path;
  }
}

TEST(LibraryPathTest, DriveThatIsNotFixed) {
  // The first letter that names no drive at all.
  DWORD drives = GetLogicalDrives();
  char letter = 0;
  for (int i = 25; i >= 3 && !letter; --i) {
    if (!(drives & (1u << i))) letter = static_cast<char>('A' + i);
  }
  ASSERT_NE(0, letter);
  std::string path = std::string(1, letter) + ":\\Library";
  EXPECT_FALSE(IsAcceptableLibraryPath(path, Folders())) << path;
}

TEST(SystemFoldersTest, TheShellNamesTheFolders) {
  SystemFolders s = QuerySystemFolders();
  EXPECT_FALSE(s.windows.empty());
  EXPECT_FALSE(s.profile.empty());
  EXPECT_FALSE(s.profilesRoot.empty());
  EXPECT_FALSE(s.programFiles.empty());
  EXPECT_GE(s.shellFolders.size(), 5u);
  // The real folders are refused as install locations.
  EXPECT_FALSE(IsRemovableInstallLocation(s.windows, s));
  EXPECT_FALSE(IsRemovableInstallLocation(s.profile, s));
  EXPECT_FALSE(IsRemovableInstallLocation(s.programFiles[0], s));
  for (const std::string& f : s.shellFolders) {
    EXPECT_FALSE(IsRemovableInstallLocation(f, s)) << f;
  }
}

}  // namespace
}  // namespace halcyte
