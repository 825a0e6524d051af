// The entry's DLL search restriction.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/sys/file_ops.h"
#include "platform/sys/path.h"
#include "platform/sys/system_info.h"
#include "platform/utils/text.h"

namespace halcyte {
namespace {

TEST(DllSearchTest, PlantedLibraryBesideTheExecutableIsIgnored) {
  using namespace tessar::sys;
  std::string planted = DirectoryOf(GetExePath()) + "\\tollivo_entry_probe.dll";
  wchar_t system[MAX_PATH];
  ASSERT_GT(GetSystemDirectoryW(system, MAX_PATH), 0u);
  ASSERT_TRUE(FileCopy(tessar::utils::WideToUtf8(system) + "\\version.dll", planted));

  // The default search finds it (so the check below can fail)...
  EXPECT_TRUE(ScopedModule(LoadLibraryW(L"tollivo_entry_probe.dll")));

  // ...and after the entry's restriction it does not. This changes the
  // search of the whole test process, which is what the installer does too.
  EXPECT_TRUE(RestrictDllSearchToSystem());
  EXPECT_FALSE(ScopedModule(LoadLibraryW(L"tollivo_entry_probe.dll")));
  EXPECT_TRUE(ScopedModule(LoadLibraryW(L"version.dll")));
  RemovePath(planted);
}

}  // namespace
}  // namespace halcyte
