// Registry access by path text ("HKLM\\...", "HKCU\\...").
#include "platform/sys/registry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/sys/scoped_handle.h"

namespace tessar {
namespace sys {
namespace {

// One row of the RegSplitPath table: the input path, whether the split succeeds, and the root and
// subkey it yields, with both null in rows that fail.
struct SplitCase {
  const char* path;
  bool ok;
  HKEY root;
  const char* subkey;
};

// The table pins the rules: the root is the exact upper-case prefix HKLM or HKCU, at most one
// backslash after it is skipped, and the rest is the subkey as given; other roots, lower case,
// short, empty and null input all fail.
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
    // Both outputs start null so the failure branch shows that a rejected path leaves them null.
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

// Mode letters combine, and their order does not matter: rw and wxr give the same mask, so x adds
// nothing. Upper-case letters, empty text and null all give 0.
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
    // The process id makes the key name unique per test process, and the same name is used under
    // both roots.
    std::string name = "TollivoRegTest_" + std::to_string(GetCurrentProcessId());
    userPath_ = "HKCU\\Software\\" + name;
    machinePath_ = "HKLM\\Software\\" + name;
  }
  void TearDown() override {
    // substr(5) drops the five characters of the HKCU or HKLM prefix and its backslash to get the
    // subkey; the result is ignored because a test may never have created one of the two keys.
    RegDeleteTreeW(HKEY_CURRENT_USER, Wide(userPath_.substr(5)).c_str());
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, Wide(machinePath_.substr(5)).c_str());
  }
  static std::wstring Wide(const std::string& ascii) {
    // Widens byte by byte, so the result is correct only for ASCII text such as the generated
    // names.
    return std::wstring(ascii.begin(), ascii.end());
  }

  std::string userPath_;
  std::string machinePath_;
};

// The key is created and closed in the inner block, then opened again through RegOpen with mode
// rw, so the round trip runs through a second handle.
TEST_F(RegistryTest, WritesAndReadsStringsInBothRoots) {
  for (const std::string& path : {userPath_, machinePath_}) {
    SCOPED_TRACE(path);
    {
      ScopedRegKey created = RegCreate(path.c_str(), KEY_WRITE);
      ASSERT_TRUE(created);
    }
    ScopedRegKey key = RegOpen("rw", path.c_str());
    ASSERT_TRUE(key);
    // The value carries bytes above 0x7F, so the round trip checks that RegSetString and
    // RegGetString convert the text both ways without loss.
    const char* value = "C:\\Program Files\\\xE6\x89\x98\xE5\x88\xA9";  // Chinese folder name
    ASSERT_TRUE(RegSetString(value, key, "InstallLocation"));
    // read starts non-empty so a successful read is seen to replace it.
    std::string read = "unchanged";
    ASSERT_TRUE(RegGetString(read, key, "InstallLocation"));
    EXPECT_EQ(value, read);
  }
}

// The key is created after both handles are open, and the probe opens it relative to the handle
// from the path without a backslash.
TEST_F(RegistryTest, PathWithoutBackslashNamesTheSameKey) {
  ScopedRegKey withSlash = RegOpen("r", "HKLM\\Software");
  ASSERT_TRUE(withSlash);
  ScopedRegKey without = RegOpen("r", "HKLMSoftware");
  ASSERT_TRUE(without);
  // Both see the key created below Software.
  ScopedRegKey created = RegCreate(machinePath_.c_str(), KEY_WRITE);
  ASSERT_TRUE(created);
  // sub is the generated name alone, relative to HKLM\Software, which is the key without was
  // opened on.
  std::string sub = machinePath_.substr(strlen("HKLM\\Software\\"));
  ScopedRegKey probe;
  EXPECT_EQ(ERROR_SUCCESS,
            RegOpenKeyExW(without.get(), Wide(sub).c_str(), 0, KEY_READ, probe.put()));
}

TEST_F(RegistryTest, RejectedRootsFailEveryCall) {
  EXPECT_FALSE(RegCreate("HKCR\\TollivoRegTest", KEY_WRITE));
  // Only the root's case differs from a path that would succeed, because the rest of userPath_ is
  // kept after the lower-case hkcu.
  EXPECT_FALSE(RegCreate(("hkcu" + userPath_.substr(4)).c_str(), KEY_WRITE));
  EXPECT_FALSE(RegCreateThenOpen(("hkcu" + userPath_.substr(4)).c_str()));
  EXPECT_FALSE(RegOpen("r", "HKCR\\Software"));
  EXPECT_FALSE(RegOpen("r", "hklm\\Software"));
  EXPECT_FALSE(RegDelete("HKCR\\TollivoRegTest"));
  // The lower-case path did not create a key under HKCU either.
  ScopedRegKey probe = RegOpen("r", userPath_.c_str());
  EXPECT_FALSE(probe);
}

TEST_F(RegistryTest, NullModeOrPathFails) {
  EXPECT_FALSE(RegOpen(nullptr, "HKLM\\Software"));
  EXPECT_FALSE(RegOpen("r", nullptr));
  EXPECT_FALSE(RegCreate(nullptr, KEY_WRITE));
  EXPECT_FALSE(RegCreateThenOpen(nullptr));
  EXPECT_FALSE(RegDelete(nullptr));
}

TEST_F(RegistryTest, MissingKeyDoesNotOpen) {
  ScopedRegKey key = RegOpen("r", (userPath_ + "\\Missing").c_str());
  EXPECT_FALSE(key);
  // A failed open leaves the owner empty, and it holds a null key.
  EXPECT_EQ(nullptr, key.get());
}

TEST_F(RegistryTest, SubkeyLongerThanTheBufferFails) {
  // The 1100-character component makes the subkey longer than the buffer the functions copy it
  // into, and each of the three calls must report failure.
  std::string path = userPath_ + "\\" + std::string(1100, 'k');
  EXPECT_FALSE(RegCreate(path.c_str(), KEY_WRITE));
  EXPECT_FALSE(RegCreateThenOpen(path.c_str()));
  EXPECT_FALSE(RegOpen("r", path.c_str()));
}

TEST_F(RegistryTest, ReadOnlyKeyRefusesWrites) {
  ScopedRegKey created = RegCreate(userPath_.c_str(), KEY_WRITE);
  ASSERT_TRUE(created);
  ScopedRegKey key = RegOpen("r", userPath_.c_str());
  ASSERT_TRUE(key);
  // A key opened with mode r lacks write access, so the set fails; the value was never written, so
  // the read fails too and leaves read as it was.
  EXPECT_FALSE(RegSetString("x", key, "Value"));
  std::string read = "unchanged";
  EXPECT_FALSE(RegGetString(read, key, "Value"));
  EXPECT_EQ("unchanged", read);
}

TEST_F(RegistryTest, DwordValueIsNotAString) {
  ScopedRegKey key = RegCreate(userPath_.c_str(), KEY_READ | KEY_WRITE);
  ASSERT_TRUE(key);
  DWORD number = 42;
  // The DWORD is written through the API directly so that RegGetString meets a value of another
  // type. It rejects both that value and a missing one without touching read.
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key.get(), L"Number", 0, REG_DWORD,
                                          reinterpret_cast<const BYTE*>(&number), sizeof(number)));
  std::string read = "unchanged";
  EXPECT_FALSE(RegGetString(read, key, "Number"));
  EXPECT_EQ("unchanged", read);
  EXPECT_FALSE(RegGetString(read, key, "Missing"));
  EXPECT_EQ("unchanged", read);
}

TEST_F(RegistryTest, EmptyStringStoresTwoZeroBytes) {
  ScopedRegKey key = RegCreate(userPath_.c_str(), KEY_READ | KEY_WRITE);
  ASSERT_TRUE(key);
  ASSERT_TRUE(RegSetString("", key, "UninstallString"));
  BYTE data[16];
  // The buffer is filled with 0xAA so the two zero bytes are seen to come from the stored data and
  // not from the buffer.
  std::memset(data, 0xAA, sizeof(data));
  DWORD size = sizeof(data);
  DWORD type = 0;
  ASSERT_EQ(ERROR_SUCCESS,
            RegQueryValueExW(key.get(), L"UninstallString", nullptr, &type, data, &size));
  EXPECT_EQ(static_cast<DWORD>(REG_SZ), type);
  // An empty string is stored as a single UTF-16 NUL, which is two bytes.
  ASSERT_EQ(2u, size);
  EXPECT_EQ(0, data[0]);
  EXPECT_EQ(0, data[1]);
  std::string read = "unchanged";
  ASSERT_TRUE(RegGetString(read, key, "UninstallString"));
  EXPECT_EQ("", read);
}

TEST_F(RegistryTest, StoredDataIncludesTheTerminator) {
  ScopedRegKey key = RegCreate(userPath_.c_str(), KEY_READ | KEY_WRITE);
  ASSERT_TRUE(key);
  ASSERT_TRUE(RegSetString(std::string("abc"), key, "Name"));
  DWORD size = 0;
  ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExW(key.get(), L"Name", nullptr, nullptr, nullptr, &size));
  // abc plus its terminator is four UTF-16 units of two bytes each, 8 bytes in all.
  EXPECT_EQ(8u, size);
}

TEST_F(RegistryTest, ReadsStringsStoredWithoutTerminatorOrWithOddSize) {
  ScopedRegKey key = RegCreate(userPath_.c_str(), KEY_READ | KEY_WRITE);
  ASSERT_TRUE(key);
  // "abcd" without its NUL: 8 bytes, a multiple of four.
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key.get(), L"NoNul", 0, REG_SZ,
                                          reinterpret_cast<const BYTE*>(L"abcd"), 8));
  std::string read;
  ASSERT_TRUE(RegGetString(read, key, "NoNul"));
  // RegGetString takes the 8 bytes as four whole characters even though the data holds no
  // terminator.
  EXPECT_EQ("abcd", read);
  // Seven bytes: three characters and half of a fourth.
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key.get(), L"Odd", 0, REG_SZ,
                                          reinterpret_cast<const BYTE*>(L"wxyz"), 7));
  ASSERT_TRUE(RegGetString(read, key, "Odd"));
  // Only the three whole characters are checked; what the stray seventh byte turns into is left
  // open, bounded only by the 6-byte limit on the result.
  EXPECT_EQ("wxy", read.substr(0, 3));
  EXPECT_LE(read.size(), 6u);
}

TEST_F(RegistryTest, DefaultValueWithNullName) {
  ScopedRegKey key = RegCreate(userPath_.c_str(), KEY_READ | KEY_WRITE);
  ASSERT_TRUE(key);
  // A null value name addresses the key's default value, both for writing and for reading.
  ASSERT_TRUE(RegSetString("default", key, nullptr));
  std::string read;
  ASSERT_TRUE(RegGetString(read, key, nullptr));
  EXPECT_EQ("default", read);
}

// RegDelete removes a key only when it has no subkeys and fails on a key that is already gone, so
// children have to be deleted first.
TEST_F(RegistryTest, DeleteRemovesOnlyLeafKeys) {
  std::string child = userPath_ + "\\Child";
  {
    ScopedRegKey key = RegCreate(child.c_str(), KEY_WRITE);  // parents too
    ASSERT_TRUE(key);
  }
  EXPECT_FALSE(RegDelete(userPath_.c_str()));  // has a subkey
  EXPECT_TRUE(RegDelete(child.c_str()));
  EXPECT_TRUE(RegDelete(userPath_.c_str()));
  EXPECT_FALSE(RegOpen("r", userPath_.c_str()));
  EXPECT_FALSE(RegDelete(userPath_.c_str()));  // already gone
}

TEST_F(RegistryTest, CreateOpensAnExistingKeyWithItsValues) {
  {
    ScopedRegKey key = RegCreate(userPath_.c_str(), KEY_READ | KEY_WRITE);
    ASSERT_TRUE(key);
    ASSERT_TRUE(RegSetString("kept", key, "Value"));
  }
  // RegCreate on an existing key opens it, here with read access only, and the value written
  // earlier is still there.
  ScopedRegKey again = RegCreate(userPath_.c_str(), KEY_READ);
  ASSERT_TRUE(again);
  std::string read;
  ASSERT_TRUE(RegGetString(read, again, "Value"));
  EXPECT_EQ("kept", read);
}

// The installers' sequence: a missing key is made, an existing one keeps
// its values, and either way the key comes back open for reading and
// writing (a write through it sticks).
TEST_F(RegistryTest, CreateThenOpenMakesTheKeyAndOpensItReadWrite) {
  // The first path needs new keys two levels down, and the second is the key made just below with
  // a value in it, so both the fresh case and the existing case run.
  const std::string paths[] = {userPath_ + "\\Fresh\\Below", userPath_};
  {
    ScopedRegKey existing = RegCreate(userPath_.c_str(), KEY_WRITE);
    ASSERT_TRUE(existing);
    ASSERT_TRUE(RegSetString("kept", existing, "Old"));
  }
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    ScopedRegKey key = RegCreateThenOpen(path.c_str());
    ASSERT_TRUE(key);
    ASSERT_TRUE(RegSetString("new", key, "Written"));
    std::string read;
    ASSERT_TRUE(RegGetString(read, key, "Written"));
    EXPECT_EQ("new", read);
  }
  // Reopening read-only shows that the earlier value survived RegCreateThenOpen on the existing
  // key.
  ScopedRegKey reopened = RegOpen("r", userPath_.c_str());
  std::string old;
  ASSERT_TRUE(RegGetString(old, reopened, "Old"));
  EXPECT_EQ("kept", old);
}

// Owners close their keys: a handle taken from a key that went out of
// scope no longer works.
TEST_F(RegistryTest, ReturnedKeysAreClosedByTheirOwner) {
  HKEY raw = nullptr;
  {
    ScopedRegKey key = RegCreate(userPath_.c_str(), KEY_READ | KEY_WRITE);
    ASSERT_TRUE(key);
    // raw is copied out so it can be used after the owner is gone; the first query shows it was a
    // working handle.
    raw = key.get();
    DWORD values = 0;
    ASSERT_EQ(ERROR_SUCCESS,
              RegQueryInfoKeyW(raw, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values,
                               nullptr, nullptr, nullptr, nullptr));
  }
  DWORD values = 0;
  // Once key has left its scope the same handle value fails, so the owner's destructor closed it.
  EXPECT_NE(ERROR_SUCCESS, RegQueryInfoKeyW(raw, nullptr, nullptr, nullptr, nullptr, nullptr,
                                            nullptr, &values, nullptr, nullptr, nullptr, nullptr));
}

}  // namespace
}  // namespace sys
}  // namespace tessar
