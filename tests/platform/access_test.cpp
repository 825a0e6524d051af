// Granting Everyone full access to folders and registry keys.
#include "platform/sys/access.h"

#include <gtest/gtest.h>
#include <aclapi.h>
#include <sddl.h>

#include <string>

#include "platform/sys/file_ops.h"
#include "platform/sys/registry.h"
#include "platform/sys/scoped_handle.h"
#include "platform/utils/text.h"
#include "tests/support/scratch_dir.h"

namespace tessar {
namespace sys {
namespace {

using tollivo_test::ScratchDir;

// Whether the access list grants Everyone `mask` with inheritance to
// subcontainers and objects.
bool GrantsEveryone(PACL acl, DWORD mask) {
  if (!acl) return false;
  ScopedLocalMem<PSID> everyone;
  if (!ConvertStringSidToSidW(L"S-1-1-0", everyone.put())) return false;
  bool found = false;
  for (DWORD i = 0; i < acl->AceCount && !found; ++i) {
    void* ace = nullptr;
    if (!GetAce(acl, i, &ace)) continue;
    auto* header = static_cast<ACE_HEADER*>(ace);
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    const BYTE inherit = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
    found = EqualSid(&allowed->SidStart, everyone.get()) && (allowed->Mask & mask) == mask &&
            (header->AceFlags & inherit) == inherit;
  }
  return found;
}

bool DirectoryGrantsEveryone(const std::string& path) {
  std::wstring wide = utils::Utf8ToWide(path);
  PACL acl = nullptr;  // points into the descriptor
  ScopedLocalMem<PSECURITY_DESCRIPTOR> descriptor;
  if (GetNamedSecurityInfoW(wide.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, &acl, nullptr, descriptor.put()) != ERROR_SUCCESS) {
    return false;
  }
  // The rights to read, change, run and delete everything below. Wine keeps
  // file access lists as Unix modes, which have no room for WRITE_DAC and
  // WRITE_OWNER, so FILE_ALL_ACCESS itself is not read back there.
  const DWORD kModify = FILE_GENERIC_READ | FILE_GENERIC_WRITE | FILE_GENERIC_EXECUTE | DELETE;
  return GrantsEveryone(acl, kModify);
}

TEST(AccessTest, GrantEveryoneDirCreatesAndOpensTheFolder) {
  ScratchDir scratch;
  std::string dir = scratch / "install/TollivoManager";
  ASSERT_FALSE(IsDirectory(dir));
  ASSERT_TRUE(CreateDirs(scratch / "install/Other"));
  ASSERT_FALSE(DirectoryGrantsEveryone(scratch / "install/Other"));  // the check can fail
  ASSERT_TRUE(GrantEveryoneDir(dir));
  EXPECT_TRUE(IsDirectory(dir));
  EXPECT_TRUE(DirectoryGrantsEveryone(dir));
  // Granting again keeps it so (the entry is merged, not duplicated into failure).
  EXPECT_TRUE(GrantEveryoneDir(dir));
  EXPECT_TRUE(DirectoryGrantsEveryone(dir));
}

TEST(AccessTest, GrantEveryoneDirRefusesAFile) {
  ScratchDir scratch;
  std::string file = scratch / "launcher.exe";
  ASSERT_TRUE(tollivo_test::WriteWholeFile(file, "MZ"));
  EXPECT_FALSE(GrantEveryoneDir(file));
  EXPECT_TRUE(IsFile(file));
  EXPECT_EQ("MZ", tollivo_test::ReadWholeFile(file));
  EXPECT_FALSE(GrantEveryoneDir(static_cast<const char*>(nullptr)));
}

TEST(AccessTest, GrantEveryoneKeyCreatesAndOpensTheKey) {
  std::string path = "HKCU\\Software\\TollivoAccessTest_" + std::to_string(GetCurrentProcessId());
  ASSERT_TRUE(GrantEveryoneKey(path));
  ScopedRegKey key = RegOpen("r", path.c_str());
  ASSERT_TRUE(key);
  PACL acl = nullptr;  // points into the descriptor
  ScopedLocalMem<PSECURITY_DESCRIPTOR> descriptor;
  ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS),
            GetSecurityInfo(key.get(), SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                            &acl, nullptr, descriptor.put()));
  EXPECT_TRUE(GrantsEveryone(acl, KEY_ALL_ACCESS));
  key.reset();
  EXPECT_TRUE(RegDelete(path));
}

TEST(AccessTest, GrantEveryoneKeyRejectsOtherRoots) {
  EXPECT_FALSE(GrantEveryoneKey("HKCR\\TollivoAccessTest"));
  EXPECT_FALSE(GrantEveryoneKey(static_cast<const char*>(nullptr)));
}

}  // namespace
}  // namespace sys
}  // namespace tessar
