#include "platform/sys/scoped_handle.h"

#include <gtest/gtest.h>

#include <type_traits>
#include <utility>

#include "tests/support/scratch_dir.h"

namespace tessar {
namespace sys {
namespace {

bool IsOpenHandle(HANDLE h) {
  DWORD flags = 0;
  return ::GetHandleInformation(h, &flags) != FALSE;
}

HANDLE NewEvent() { return ::CreateEventW(nullptr, TRUE, FALSE, nullptr); }

TEST(ScopedHandleTest, ClosesOnDestruction) {
  HANDLE raw = NewEvent();
  ASSERT_NE(nullptr, raw);
  {
    ScopedHandle h(raw);
    EXPECT_TRUE(h.is_valid());
    EXPECT_EQ(raw, h.get());
    EXPECT_TRUE(IsOpenHandle(raw));
  }
  EXPECT_FALSE(IsOpenHandle(raw));
}

TEST(ScopedHandleTest, ReleaseGivesUpOwnership) {
  HANDLE raw = NewEvent();
  {
    ScopedHandle h(raw);
    EXPECT_EQ(raw, h.release());
    EXPECT_FALSE(h.is_valid());
  }
  EXPECT_TRUE(IsOpenHandle(raw));
  ::CloseHandle(raw);
}

TEST(ScopedHandleTest, ResetClosesTheOldHandle) {
  HANDLE a = NewEvent();
  HANDLE b = NewEvent();
  ScopedHandle h(a);
  h.reset(b);
  EXPECT_FALSE(IsOpenHandle(a));
  EXPECT_EQ(b, h.get());
  h.reset(b);  // same handle: kept open
  EXPECT_TRUE(IsOpenHandle(b));
  h.reset();
  EXPECT_FALSE(IsOpenHandle(b));
  EXPECT_FALSE(h);
}

TEST(ScopedHandleTest, MoveTransfersOwnership) {
  HANDLE raw = NewEvent();
  ScopedHandle a(raw);
  ScopedHandle b(std::move(a));
  EXPECT_FALSE(a.is_valid());
  EXPECT_EQ(raw, b.get());
  ScopedHandle c;
  c = std::move(b);
  EXPECT_EQ(raw, c.get());
  EXPECT_TRUE(IsOpenHandle(raw));
  EXPECT_FALSE(std::is_copy_constructible<ScopedHandle>::value);
}

TEST(ScopedHandleTest, ClosingKeepsTheCallersLastError) {
  {
    ScopedHandle h(NewEvent());
    ::SetLastError(ERROR_FILE_NOT_FOUND);
  }
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), ::GetLastError());
  {
    ScopedFindHandle find;
    ScopedFileHandle file;
    ::SetLastError(ERROR_ACCESS_DENIED);
  }
  EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), ::GetLastError());
}

TEST(ScopedHandleTest, InvalidValuesPerKind) {
  ScopedHandle event;
  EXPECT_EQ(nullptr, event.get());
  ScopedFileHandle file;
  EXPECT_EQ(INVALID_HANDLE_VALUE, file.get());
  EXPECT_FALSE(file.is_valid());
  ScopedFileHandle failed(::CreateFileW(L"C:\\core_test_no_such_dir\\x", GENERIC_READ, 0, nullptr,
                                        OPEN_EXISTING, 0, nullptr));
  EXPECT_FALSE(failed.is_valid());
  ScopedFindHandle find;
  EXPECT_EQ(INVALID_HANDLE_VALUE, find.get());
}

TEST(ScopedHandleTest, FindHandleClosesEnumeration) {
  tollivo_test::ScratchDir dir;
  ASSERT_TRUE(tollivo_test::WriteWholeFile(dir / "x.txt", "x"));
  wchar_t pattern[MAX_PATH];
  ::MultiByteToWideChar(CP_UTF8, 0, (dir.path() + "/*").c_str(), -1, pattern, MAX_PATH);
  WIN32_FIND_DATAW data;
  ScopedFindHandle find(::FindFirstFileW(pattern, &data));
  ASSERT_TRUE(find.is_valid());
  find.reset();
  EXPECT_FALSE(find.is_valid());
  // The directory is removable afterwards (no enumeration keeps it busy).
}

TEST(ScopedHandleTest, RegistryKeyThroughPut) {
  ScopedRegKey key;
  ASSERT_EQ(ERROR_SUCCESS, ::RegOpenKeyExW(HKEY_CURRENT_USER, L"Software", 0, KEY_READ, key.put()));
  HKEY raw = key.get();
  ASSERT_NE(nullptr, raw);
  DWORD subkeys = 0;
  EXPECT_EQ(ERROR_SUCCESS,
            ::RegQueryInfoKeyW(raw, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr));
  HKEY* slot = key.put();  // closes the key first
  EXPECT_EQ(nullptr, *slot);
  EXPECT_NE(ERROR_SUCCESS,
            ::RegQueryInfoKeyW(raw, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr));
}

}  // namespace
}  // namespace sys
}  // namespace tessar
