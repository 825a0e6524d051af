// Machine facts: folders, drives, versions, module paths, system libraries.
#include "platform/sys/system_info.h"

#include <gtest/gtest.h>
#include <shlobj.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/sys/file_ops.h"
#include "platform/sys/path.h"
#include "platform/utils/text.h"
#include "tests/support/scratch_dir.h"

namespace tessar {
namespace sys {
namespace {

using tollivo_test::ScratchDir;

TEST(SystemInfoTest, CommonAppDataDirIsTheShellFolder) {
  std::string dir = GetCommonAppDataDir();
  ASSERT_FALSE(dir.empty());
  wchar_t expected[MAX_PATH];
  ASSERT_EQ(S_OK,
            SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, expected));
  EXPECT_EQ(utils::WideToUtf8(expected), dir);
  EXPECT_TRUE(IsDirectory(dir));
}

// Free space is read again for the check, and drives that share one volume
// (C: and the repository's drive under Wine) change between the reads while
// anything else on the machine writes. A wrong choice is wrong in every
// snapshot; so the check is repeated until one snapshot agrees (or fails
// all of them, which only a wrong choice can do on a quiet volume).
TEST(SystemInfoTest, RoomiestFixedDriveHasTheMostFreeSpace) {
  auto freeOf = [](int index, ULONGLONG& bytes) {
    wchar_t root[4] = {static_cast<wchar_t>(L'A' + index), L':', L'\\', L'\0'};
    if (GetDriveTypeW(root) != DRIVE_FIXED) return false;
    ULARGE_INTEGER available;
    if (!GetDiskFreeSpaceExW(root, &available, nullptr, nullptr)) return false;
    bytes = available.QuadPart;
    return true;
  };
  std::string lastProblem;
  for (int attempt = 0; attempt < 20; ++attempt) {
    int best = GetRoomiestFixedDrive();
    ASSERT_GE(best, 0);
    ASSERT_LT(best, 26);
    ULONGLONG bestFree = 0;
    ASSERT_TRUE(freeOf(best, bestFree))
        << "drive " << static_cast<char>('A' + best) << " is not fixed";
    // Check the answer against every fixed drive, whatever the machine has.
    lastProblem.clear();
    DWORD drives = GetLogicalDrives();
    for (int i = 0; i < 26 && lastProblem.empty(); ++i) {
      ULONGLONG bytes = 0;
      if (!(drives & (1u << i)) || !freeOf(i, bytes)) continue;
      // An earlier drive must have less (the first of equals wins), a later
      // one at most as much.
      if (i < best ? bytes >= bestFree : bytes > bestFree) {
        lastProblem = std::string(1, static_cast<char>('A' + i)) + ": " + std::to_string(bytes) +
                      " free, chosen " + std::string(1, static_cast<char>('A' + best)) + ": " +
                      std::to_string(bestFree);
      }
    }
    if (lastProblem.empty()) return;
    Sleep(50);
  }
  ADD_FAILURE() << "every snapshot disagrees with the choice; last: " << lastProblem;
}

TEST(SystemInfoTest, IsVersion6MatchesTheReportedMajorVersion) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  DWORD version = GetVersion();
#pragma GCC diagnostic pop
  EXPECT_EQ(LOBYTE(LOWORD(version)) == 6, IsVersion6());
}

TEST(SystemInfoTest, IsVersion6OrLaterHoldsForEveryLaterMajorVersion) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  DWORD version = GetVersion();
#pragma GCC diagnostic pop
  // 6 under Wine's default, 10 on Windows 10 and 11 with our manifest.
  EXPECT_EQ(LOBYTE(LOWORD(version)) >= 6, IsVersion6OrLater());
  EXPECT_TRUE(IsVersion6OrLater());  // no supported system reports less
}

TEST(SystemInfoTest, ModulePathIsTheTestExecutable) {
  std::string module = GetModulePath();
  std::string exe = GetExePath();
  ASSERT_FALSE(module.empty());
  EXPECT_EQ(exe, module);  // statically linked: the code lives in the executable
  EXPECT_EQ("platform_tests.exe", FileNameOf(module));
  EXPECT_TRUE(IsFile(module));
  EXPECT_EQ(GetModuleHandleW(nullptr), GetOwnModule());
}

// A copy of this executable, optionally given a version resource.
class VersionFileTest : public ::testing::Test {
 protected:
  std::string CopyOfSelf(const char* name) {
    std::string copy = scratch_ / name;
    EXPECT_TRUE(FileCopy(GetExePath(), copy));
    return copy;
  }

  // Writes a VS_VERSIONINFO resource holding only the fixed part.
  static bool SetVersion(const std::string& path, DWORD ms, DWORD ls) {
#pragma pack(push, 1)
    struct VersionBlock {
      WORD length;
      WORD valueLength;
      WORD type;
      wchar_t key[16];  // L"VS_VERSION_INFO" and its NUL
      WORD padding;     // to a 32-bit boundary
      VS_FIXEDFILEINFO fixed;
    };
#pragma pack(pop)
    VersionBlock block;
    std::memset(&block, 0, sizeof(block));
    block.length = sizeof(block);
    block.valueLength = sizeof(VS_FIXEDFILEINFO);
    block.type = 0;
    std::memcpy(block.key, L"VS_VERSION_INFO", sizeof(block.key));
    block.fixed.dwSignature = VS_FFI_SIGNATURE;
    block.fixed.dwStrucVersion = VS_FFI_STRUCVERSION;
    block.fixed.dwFileVersionMS = ms;
    block.fixed.dwFileVersionLS = ls;
    block.fixed.dwProductVersionMS = ms;
    block.fixed.dwProductVersionLS = ls;
    block.fixed.dwFileOS = VOS_NT_WINDOWS32;
    block.fixed.dwFileType = VFT_APP;
    std::wstring wide = utils::Utf8ToWide(path);
    HANDLE update = BeginUpdateResourceW(wide.c_str(), FALSE);
    if (!update) return false;
    if (!UpdateResourceW(update, MAKEINTRESOURCEW(16), MAKEINTRESOURCEW(1),
                         MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL), &block, sizeof(block))) {
      EndUpdateResourceW(update, TRUE);
      return false;
    }
    return EndUpdateResourceW(update, FALSE) != FALSE;
  }

  ScratchDir scratch_;
};

TEST_F(VersionFileTest, ReadsTheFixedFileVersion) {
  std::string file = CopyOfSelf("versioned.exe");
  ASSERT_TRUE(SetVersion(file, 0x00010002, 0x00030004));
  uint64_t version = 0;
  ASSERT_TRUE(GetFileVersion(version, file));
  EXPECT_EQ(0x0001000200030004ull, version);

  // High bits of every field survive (no sign or width mistakes).
  ASSERT_TRUE(SetVersion(file, 0xFFFE8001, 0x7FFF0000));
  ASSERT_TRUE(GetFileVersion(version, file.c_str()));
  EXPECT_EQ(0xFFFE80017FFF0000ull, version);
}

TEST_F(VersionFileTest, FilesWithoutVersionFail) {
  uint64_t version = 77;
  std::string plain = CopyOfSelf("plain.exe");  // the test executable has no version resource
  EXPECT_FALSE(GetFileVersion(version, plain));
  std::string text = scratch_ / "notes.txt";
  ASSERT_TRUE(tollivo_test::WriteWholeFile(text, "not a program"));
  EXPECT_FALSE(GetFileVersion(version, text));
  EXPECT_FALSE(GetFileVersion(version, scratch_ / "missing.exe"));
  EXPECT_FALSE(GetFileVersion(version, static_cast<const char*>(nullptr)));
  EXPECT_FALSE(GetFileVersion(version, std::string(300, 'a')));  // beyond the path buffer
  EXPECT_EQ(77u, version);
}

TEST(SystemLibraryTest, LoadsFromTheSystemFolderOnly) {
  // A library planted beside the executable must not be found by name.
  std::string exeDir = DirectoryOf(GetExePath());
  std::string planted = exeDir + "\\tollivo_planted_probe.dll";
  wchar_t system[MAX_PATH];
  ASSERT_GT(GetSystemDirectoryW(system, MAX_PATH), 0u);
  std::string systemVersion = utils::WideToUtf8(system) + "\\version.dll";
  ASSERT_TRUE(FileCopy(systemVersion, planted));

  // Unloaded again before the next look-up, which would otherwise find it
  // among the loaded modules by name.
  EXPECT_TRUE(ScopedModule(LoadLibraryW(L"tollivo_planted_probe.dll")))
      << "the plain search should see the planted copy";
  EXPECT_FALSE(LoadSystemLibrary(L"tollivo_planted_probe.dll"));
  RemovePath(planted);

  ScopedModule real = LoadSystemLibrary(L"version.dll");
  ASSERT_TRUE(real);
  EXPECT_NE(nullptr, GetProcAddress(real.get(), "GetFileVersionInfoSizeW"));
  EXPECT_FALSE(LoadSystemLibrary(L""));
  EXPECT_FALSE(LoadSystemLibrary(nullptr));
}

TEST(SystemLibraryTest, DelayLoadHookLoadsFromTheSystemFolderOnly) {
  std::string planted = DirectoryOf(GetExePath()) + "\\tollivo_delay_probe.dll";
  char system[MAX_PATH];
  ASSERT_GT(GetSystemDirectoryA(system, MAX_PATH), 0u);
  const std::string systemDir = system;
  ASSERT_TRUE(FileCopy(systemDir + "\\version.dll", planted));
  // What the helper loads next when the hook answers null: its own
  // LoadLibraryA(info->szDll). For a library that is not in the system
  // folder that must name a path that finds nothing, never a bare name the
  // helper would search for (the planted copy beside us).
  const std::string nowhere = "\\\\?\\nowhere\\nothing.dll";
  struct Row {
    unsigned notification;
    const char* dll;
    bool loads;
    std::string helperLoads;  // info->szDll afterwards
  } rows[] = {
      {dliNotePreLoadLibrary, "version.dll", true, "version.dll"},
      {dliNotePreLoadLibrary, "tollivo_delay_probe.dll", false,  // planted beside us
       systemDir + "\\tollivo_delay_probe.dll"},
      {dliNotePreLoadLibrary, "..\\tollivo_delay_probe.dll", false, nowhere},
      {dliNotePreLoadLibrary, "C:\\windows\\system32\\version.dll", false, nowhere},  // no paths
      {dliNotePreLoadLibrary, "a-name-longer-than-the-hook-takes-0123456789012345678901234567890123456789.dll",
       false, nowhere},
      {dliNotePreGetProcAddress, "version.dll", false, "version.dll"},  // not ours to answer
  };
  for (const Row& row : rows) {
    DelayLoadInfo info = {};
    info.cb = sizeof(info);
    info.szDll = row.dll;
    ScopedModule got(reinterpret_cast<HMODULE>(DelayLoadHook(row.notification, &info)));
    EXPECT_EQ(row.loads, got.is_valid()) << row.dll;
    EXPECT_EQ(row.helperLoads, std::string(info.szDll)) << row.dll;
    if (!got && row.notification == dliNotePreLoadLibrary) {
      ScopedModule next(LoadLibraryA(info.szDll));
      EXPECT_FALSE(next.is_valid()) << row.dll << ": the helper's own load found " << info.szDll;
    }
  }
  // Without the hook's change the helper's load of the bare name would find
  // the planted copy: the row above is not empty.
  ScopedModule bare(LoadLibraryA("tollivo_delay_probe.dll"));
  EXPECT_TRUE(bare.is_valid());
  bare.reset();
  RemovePath(planted);
  EXPECT_EQ(nullptr, DelayLoadHook(dliNotePreLoadLibrary, nullptr));
  // The hook is the one the delay-load helper calls.
  EXPECT_EQ(&DelayLoadHook, __pfnDliNotifyHook2);
}

}  // namespace
}  // namespace sys
}  // namespace tessar
