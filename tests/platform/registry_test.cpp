// Registry access by path text ("HKLM\\...", "HKCU\\...").
#include "platform/sys/registry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/sys/scoped_handle.h"

namespace tessar {
namespace sys {
namespace {

struct SplitCase {
  const char* path;
  bool ok;
  HKEY root;
  const char* subkey;
};

TEST(RegistryPathTest, SplitsRootAndSubkey) {
  const SplitCase cases[] = {
      {"HKLM\\Software\\TollivoManager", true, HKEY_LOCAL_MACHINE, "Software\\TollivoManager"},
      {"HKCU\\Software", true, HKEY_CURRENT_USER, "Software"},
      {"HKLMSoftware", true, HKEY_LOCAL_MACHINE, "Software"},  // no backslash needed
      {"HKLM", true, HKEY_LOCAL_MACHINE, ""},
      {"HKCU\\\\Software", true, HKEY_CURRENT_USER, "\\Software"},  // only one is skipped
      {"HKCR\\Software", false, nullptr, nullptr},
      {"hklm\\Software", false, nullptr, nullptr},  // the root is case-sensitive
      {"HKU\\Software", false, nullptr, nullptr},
      {"HKL", false, nullptr, nullptr},
      {"", false, nullptr, nullptr},
      {nullptr, false, nullptr, nullptr},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.path ? c.path : "(null)");
    HKEY root = nullptr;
    const char* subkey = nullptr;
    ASSERT_EQ(c.ok, RegSplitPath(c.path, root, subkey));
    if (c.ok) {
      EXPECT_EQ(c.root, root);
      EXPECT_STREQ(c.subkey, subkey);
    } else {
      EXPECT_EQ(nullptr, root);
      EXPECT_EQ(nullptr, subkey);
    }
  }
}

TEST(RegistryPathTest, AccessOfModeText) {
  EXPECT_EQ(0x20019u, RegAccessOfMode("r"));
  EXPECT_EQ(0x20006u, RegAccessOfMode("w"));
  EXPECT_EQ(0x2001Fu, RegAccessOfMode("rw"));
  EXPECT_EQ(0x2001Fu, RegAccessOfMode("wxr"));
  EXPECT_EQ(0u, RegAccessOfMode("RW"));
  EXPECT_EQ(0u, RegAccessOfMode(""));
  EXPECT_EQ(0u, RegAccessOfMode(nullptr));
}

// A fresh key below HKCU (or HKLM) for one test, deleted with its values.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string name = "TollivoRegTest_" + std::to_string(GetCurrentProcessId());
    userPath_ = "HKCU\\Software\\" + name;
    machinePath_ = "HKLM\\Software\\" + name;
  }
  void TearDown() override {
    RegDeleteTreeW(HKEY_CURRENT_USER, Wide(userPath_.substr(5)).c_str());
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, Wide(machinePath_.substr(5)).c_str());
  }
  static std::wstring Wide(const std::string& ascii) {
    return std::wstring(ascii.begin(), ascii.end());
  }

  std::string userPath_;
  std::string machinePath_;
};

TEST_F(RegistryTest, WritesAndReadsStringsInBothRoots) {
  for (const std::string& path : {userPath_, machinePath_}) {
    SCOPED_TRACE(path);
    {
      ScopedRegKey created;
      ASSERT_TRUE(RegCreate(path.c_str(), KEY_WRITE, *created.put()));
    }
    ScopedRegKey key;
    ASSERT_TRUE(RegOpen("rw", *key.put(), path.c_str()));
    HKEY raw = key.get();
    const char* value = "C:\\Program Files\\\xE6\x89\x98\xE5\x88\xA9";  // Chinese folder name
    ASSERT_TRUE(RegSetString(value, raw, "InstallLocation"));
    std::string read = "unchanged";
    ASSERT_TRUE(RegGetString(read, raw, "InstallLocation"));
    EXPECT_EQ(value, read);
  }
}

TEST_F(RegistryTest, PathWithoutBackslashNamesTheSameKey) {
  ScopedRegKey withSlash;
  ASSERT_TRUE(RegOpen("r", *withSlash.put(), "HKLM\\Software"));
  ScopedRegKey without;
  ASSERT_TRUE(RegOpen("r", *without.put(), "HKLMSoftware"));
  // Both see the key created below Software.
  ScopedRegKey created;
  ASSERT_TRUE(RegCreate(machinePath_.c_str(), KEY_WRITE, *created.put()));
  std::string sub = machinePath_.substr(strlen("HKLM\\Software\\"));
  ScopedRegKey probe;
  EXPECT_EQ(ERROR_SUCCESS,
            RegOpenKeyExW(without.get(), Wide(sub).c_str(), 0, KEY_READ, probe.put()));
}

TEST_F(RegistryTest, RejectedRootsFailEveryCall) {
  HKEY key = nullptr;
  EXPECT_FALSE(RegCreate("HKCR\\TollivoRegTest", KEY_WRITE, key));
  EXPECT_FALSE(RegCreate(("hkcu" + userPath_.substr(4)).c_str(), KEY_WRITE, key));
  EXPECT_FALSE(RegOpen("r", key, "HKCR\\Software"));
  EXPECT_FALSE(RegOpen("r", key, "hklm\\Software"));
  EXPECT_FALSE(RegDelete("HKCR\\TollivoRegTest"));
  EXPECT_EQ(nullptr, key);
  // The lower-case path did not create a key under HKCU either.
  ScopedRegKey probe;
  EXPECT_FALSE(RegOpen("r", *probe.put(), userPath_.c_str()));
}

TEST_F(RegistryTest, NullModeOrPathFails) {
  HKEY key = nullptr;
  EXPECT_FALSE(RegOpen(nullptr, key, "HKLM\\Software"));
  EXPECT_FALSE(RegOpen("r", key, nullptr));
  EXPECT_FALSE(RegCreate(nullptr, KEY_WRITE, key));
  EXPECT_FALSE(RegDelete(nullptr));
  EXPECT_EQ(nullptr, key);
}

TEST_F(RegistryTest, MissingKeyDoesNotOpen) {
  HKEY key = nullptr;
  EXPECT_FALSE(RegOpen("r", key, (userPath_ + "\\Missing").c_str()));
  EXPECT_EQ(nullptr, key);
}

TEST_F(RegistryTest, SubkeyLongerThanTheBufferFails) {
  std::string path = userPath_ + "\\" + std::string(1100, 'k');
  HKEY key = nullptr;
  EXPECT_FALSE(RegCreate(path.c_str(), KEY_WRITE, key));
  EXPECT_FALSE(RegOpen("r", key, path.c_str()));
  EXPECT_EQ(nullptr, key);
}

TEST_F(RegistryTest, ReadOnlyKeyRefusesWrites) {
  ScopedRegKey created;
  ASSERT_TRUE(RegCreate(userPath_.c_str(), KEY_WRITE, *created.put()));
  ScopedRegKey key;
  ASSERT_TRUE(RegOpen("r", *key.put(), userPath_.c_str()));
  HKEY raw = key.get();
  EXPECT_FALSE(RegSetString("x", raw, "Value"));
  std::string read = "unchanged";
  EXPECT_FALSE(RegGetString(read, raw, "Value"));
  EXPECT_EQ("unchanged", read);
}

TEST_F(RegistryTest, DwordValueIsNotAString) {
  ScopedRegKey key;
  ASSERT_TRUE(RegCreate(userPath_.c_str(), KEY_READ | KEY_WRITE, *key.put()));
  DWORD number = 42;
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key.get(), L"Number", 0, REG_DWORD,
                                          reinterpret_cast<const BYTE*>(&number), sizeof(number)));
  HKEY raw = key.get();
  std::string read = "unchanged";
  EXPECT_FALSE(RegGetString(read, raw, "Number"));
  EXPECT_EQ("unchanged", read);
  EXPECT_FALSE(RegGetString(read, raw, "Missing"));
  EXPECT_EQ("unchanged", read);
}

TEST_F(RegistryTest, EmptyStringStoresTwoZeroBytes) {
  ScopedRegKey key;
  ASSERT_TRUE(RegCreate(userPath_.c_str(), KEY_READ | KEY_WRITE, *key.put()));
  HKEY raw = key.get();
  ASSERT_TRUE(RegSetString("", raw, "UninstallString"));
  BYTE data[16];
  std::memset(data, 0xAA, sizeof(data));
  DWORD size = sizeof(data);
  DWORD type = 0;
  ASSERT_EQ(ERROR_SUCCESS,
            RegQueryValueExW(key.get(), L"UninstallString", nullptr, &type, data, &size));
  EXPECT_EQ(static_cast<DWORD>(REG_SZ), type);
  ASSERT_EQ(2u, size);
  EXPECT_EQ(0, data[0]);
  EXPECT_EQ(0, data[1]);
  std::string read = "unchanged";
  ASSERT_TRUE(RegGetString(read, raw, "UninstallString"));
  EXPECT_EQ("", read);
}

TEST_F(RegistryTest, StoredDataIncludesTheTerminator) {
  ScopedRegKey key;
  ASSERT_TRUE(RegCreate(userPath_.c_str(), KEY_READ | KEY_WRITE, *key.put()));
  HKEY raw = key.get();
  ASSERT_TRUE(RegSetString(std::string("abc"), raw, "Name"));
  DWORD size = 0;
  ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExW(key.get(), L"Name", nullptr, nullptr, nullptr, &size));
  EXPECT_EQ(8u, size);
}

TEST_F(RegistryTest, ReadsStringsStoredWithoutTerminatorOrWithOddSize) {
  ScopedRegKey key;
  ASSERT_TRUE(RegCreate(userPath_.c_str(), KEY_READ | KEY_WRITE, *key.put()));
  HKEY raw = key.get();
  // "abcd" without its NUL: 8 bytes, a multiple of four.
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key.get(), L"NoNul", 0, REG_SZ,
                                          reinterpret_cast<const BYTE*>(L"abcd"), 8));
  std::string read;
  ASSERT_TRUE(RegGetString(read, raw, "NoNul"));
  EXPECT_EQ("abcd", read);
  // Seven bytes: three characters and half of a fourth.
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key.get(), L"Odd", 0, REG_SZ,
                                          reinterpret_cast<const BYTE*>(L"wxyz"), 7));
  ASSERT_TRUE(RegGetString(read, raw, "Odd"));
  EXPECT_EQ("wxy", read.substr(0, 3));
  EXPECT_LE(read.size(), 6u);
}

TEST_F(RegistryTest, DefaultValueWithNullName) {
  ScopedRegKey key;
  ASSERT_TRUE(RegCreate(userPath_.c_str(), KEY_READ | KEY_WRITE, *key.put()));
  HKEY raw = key.get();
  ASSERT_TRUE(RegSetString("default", raw, nullptr));
  std::string read;
  ASSERT_TRUE(RegGetString(read, raw, nullptr));
  EXPECT_EQ("default", read);
}

TEST_F(RegistryTest, DeleteRemovesOnlyLeafKeys) {
  std::string child = userPath_ + "\\Child";
  {
    ScopedRegKey key;
    ASSERT_TRUE(RegCreate(child.c_str(), KEY_WRITE, *key.put()));  // parents too
  }
  EXPECT_FALSE(RegDelete(userPath_.c_str()));  // has a subkey
  EXPECT_TRUE(RegDelete(child.c_str()));
  EXPECT_TRUE(RegDelete(userPath_.c_str()));
  HKEY key = nullptr;
  EXPECT_FALSE(RegOpen("r", key, userPath_.c_str()));
  EXPECT_FALSE(RegDelete(userPath_.c_str()));  // already gone
}

TEST_F(RegistryTest, CreateOpensAnExistingKeyWithItsValues) {
  {
    ScopedRegKey key;
    ASSERT_TRUE(RegCreate(userPath_.c_str(), KEY_READ | KEY_WRITE, *key.put()));
    HKEY raw = key.get();
    ASSERT_TRUE(RegSetString("kept", raw, "Value"));
  }
  ScopedRegKey again;
  ASSERT_TRUE(RegCreate(userPath_.c_str(), KEY_READ, *again.put()));
  HKEY raw = again.get();
  std::string read;
  ASSERT_TRUE(RegGetString(read, raw, "Value"));
  EXPECT_EQ("kept", read);
}

}  // namespace
}  // namespace sys
}  // namespace tessar
