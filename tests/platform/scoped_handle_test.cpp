/*
 * Exercises the RAII owners of system resources. Each owner closes what it holds when destroyed,
 * reset and put close the old value first, and release hands the value back unowned. ScopedHandle
 * moves carry ownership and copies are refused. Empty values differ by kind: null for ScopedHandle
 * and INVALID_HANDLE_VALUE for file and find owners. Closing through the destructor or reset keeps
 * the caller's last error, while close() reports the outcome of the release; a table of kinds
 * checks from outside that each resource lives while owned and is gone afterwards.
 */
#include "platform/sys/scoped_handle.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <type_traits>
#include <utility>

#include "tests/support/scratch_dir.h"

namespace tessar {
namespace sys {
namespace {

// GetHandleInformation succeeds only on a handle that is open in this process, so it serves as the
// probe for whether an owner has closed its handle.
bool IsOpenHandle(HANDLE h) {
  DWORD flags = 0;
  return ::GetHandleInformation(h, &flags) != FALSE;
}

// A manual-reset, unsignalled, unnamed event, used as a cheap kernel handle to own.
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
  // The handle released above is still open, so again takes it over and closes it at the end of
  // the test.
  ScopedHandle again(raw);
}

TEST(ScopedHandleTest, ResetClosesTheOldHandle) {
  HANDLE a = NewEvent();
  HANDLE b = NewEvent();
  ScopedHandle h(a);
  h.reset(b);
  EXPECT_FALSE(IsOpenHandle(a));
  EXPECT_EQ(b, h.get());
  // Resetting to the value already held must not close it, or the owner would be left holding a
  // closed handle.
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
  // The moved-from owner is left empty, so only b closes the handle.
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
  // The destructor's close ran after SetLastError, and the caller still reads the error that was
  // set before it.
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), ::GetLastError());
  {
    // Empty file and find owners, which hold INVALID_HANDLE_VALUE, must leave the error alone as
    // well.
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
  // A failed CreateFileW returns INVALID_HANDLE_VALUE, and a file owner reports that value as not
  // valid.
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
  // reset closes the search before dir's destructor removes the directory.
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
  // put leaves a null slot for the API to fill, and the old raw value no longer works.
  EXPECT_EQ(nullptr, *slot);
  EXPECT_NE(ERROR_SUCCESS,
            ::RegQueryInfoKeyW(raw, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr));
}

// One row per kind whose release can be seen from outside: the resource is
// alive while its owner lives and gone once the owner is destroyed.
struct KindRow {
  // Label that SCOPED_TRACE prints when a row fails.
  const char* kind;
  // Makes an owner, reports whether the resource is alive under it, drops
  // the owner and returns a probe for afterwards.
  std::function<std::function<bool()>(bool* aliveWhileOwned)> own;
};

// Each row builds its owner inside the lambda, so the owner is destroyed on return. The probe it
// returns captures only the raw value and is called afterwards to see that the resource is gone.
TEST(ScopedHandleTest, EachKindReleasesWhatItOwns) {
  const KindRow rows[] = {
      {"event",
       [](bool* alive) {
         ScopedHandle h(NewEvent());
         HANDLE raw = h.get();
         *alive = IsOpenHandle(raw);
         return std::function<bool()>([raw] { return IsOpenHandle(raw); });
       }},
      {"module",
       [](bool* alive) {
         // A library nothing else in this process loads.
         ScopedModule m(::LoadLibraryW(L"mpr.dll"));
         *alive = m && ::GetModuleHandleW(L"mpr.dll") != nullptr;
         return std::function<bool()>([] { return ::GetModuleHandleW(L"mpr.dll") != nullptr; });
       }},
      {"gdi bitmap",
       [](bool* alive) {
         ScopedGdiObject<HBITMAP> bitmap(::CreateBitmap(4, 4, 1, 32, nullptr));
         HGDIOBJ raw = bitmap.get();
         *alive = ::GetObjectType(raw) == OBJ_BITMAP;
         // GetObjectType returns 0 for a deleted GDI handle, so any nonzero type means the bitmap
         // is still there.
         return std::function<bool()>([raw] { return ::GetObjectType(raw) != 0; });
       }},
      {"memory dc",
       [](bool* alive) {
         ScopedMemoryDc dc(::CreateCompatibleDC(nullptr));
         // The memory DC is read back as a GDI object so the same GetObjectType probe works for
         // it.
         HGDIOBJ raw = dc.get();
         *alive = ::GetObjectType(raw) == OBJ_MEMDC;
         return std::function<bool()>([raw] { return ::GetObjectType(raw) != 0; });
       }},
      {"mapped view",
       [](bool* alive) {
         ScopedHandle mapping(
             ::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, nullptr));
         // mapping is declared first and is therefore destroyed after view, so the view is
         // unmapped before the mapping handle is closed.
         ScopedMappedView view(::MapViewOfFile(mapping.get(), FILE_MAP_WRITE, 0, 0, 4096));
         void* address = view.get();
         // The probe counts the view as alive only while its address is committed, so the
         // after-check expects it to stop being committed once unmapped.
         auto mapped = [address] {
           MEMORY_BASIC_INFORMATION info = {};
           return ::VirtualQuery(address, &info, sizeof(info)) == sizeof(info) &&
                  info.State == MEM_COMMIT;
         };
         *alive = address != nullptr && mapped();
         return std::function<bool()>(mapped);
       }},
      {"virtual memory",
       [](bool* alive) {
         ScopedVirtualMem<void*> memory(
             ::VirtualAlloc(nullptr, 65536, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
         void* address = memory.get();
         // Unlike the view probe this one counts reserved memory as alive, so only a full release
         // back to MEM_FREE passes the after-check.
         auto committed = [address] {
           MEMORY_BASIC_INFORMATION info = {};
           return ::VirtualQuery(address, &info, sizeof(info)) == sizeof(info) &&
                  info.State != MEM_FREE;
         };
         *alive = address != nullptr && committed();
         return std::function<bool()>(committed);
       }},
  };
  for (const KindRow& row : rows) {
    SCOPED_TRACE(row.kind);
    bool aliveWhileOwned = false;
    // own returns only after the row's owner has been destroyed, so alive() runs against a
    // released resource.
    std::function<bool()> alive = row.own(&aliveWhileOwned);
    EXPECT_TRUE(aliveWhileOwned);
    EXPECT_FALSE(alive());
  }
}

TEST(ScopedHandleTest, CloseReportsTheOutcomeOfTheRelease) {
  ScopedHandle event(NewEvent());
  HANDLE raw = event.get();
  EXPECT_TRUE(event.close());
  EXPECT_FALSE(event.is_valid());
  EXPECT_FALSE(IsOpenHandle(raw));
  // close on an empty owner has nothing to release and reports success.
  EXPECT_TRUE(event.close());  // nothing left to close

  // A value that names no handle: the close fails, and its error is the
  // one the caller sees (reset() would have kept the caller's).
  ScopedHandle bogus(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x7FFC)));
  ::SetLastError(ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(bogus.close());
  // close() leaves the failing release's error in place, and the owner is empty afterwards even
  // though the close failed.
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), ::GetLastError());
  EXPECT_FALSE(bogus.is_valid());
}

TEST(ScopedHandleTest, FreeingSystemMemoryKeepsTheCallersLastError) {
  {
    // Each owner frees through its own system call in its destructor, and together they must leave
    // the error set below untouched.
    ScopedLocalMem<void*> local(::LocalAlloc(LMEM_FIXED, 16));
    ScopedGlobalMem<void*> global(::GlobalAlloc(GMEM_FIXED, 16));
    ScopedCoMem<void*> com(::CoTaskMemAlloc(16));
    ScopedModule module(::LoadLibraryW(L"mpr.dll"));
    ASSERT_TRUE(local && global && com && module);
    ::SetLastError(ERROR_SHARING_VIOLATION);
  }
  EXPECT_EQ(static_cast<DWORD>(ERROR_SHARING_VIOLATION), ::GetLastError());
}

}  // namespace
}  // namespace sys
}  // namespace tessar
