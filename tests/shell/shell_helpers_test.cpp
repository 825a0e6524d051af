// Known folders, shortcuts, copies with retries, GUID texts, PNG resources.
#include "shell/shell_helpers.h"

#include <gtest/gtest.h>
#include <objbase.h>
#include <shlobj.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "tests/support/scratch_dir.h"
#include "platform/sys/file_ops.h"
#include "platform/sys/path.h"
#include "platform/sys/scoped_handle.h"
#include "platform/sys/system_info.h"
#include "platform/utils/text.h"
#include "shell/product.h"

namespace halcyte {
namespace {

using tessar::utils::Utf8ToWide;
using tessar::utils::WideToUtf8;

using tollivo_test::ReadWholeFile;
using tollivo_test::ScratchDir;
using tollivo_test::WriteWholeFile;

// Index 0 to 6 is matched to this array by position, so the order here must follow the helper's
// index numbering.
TEST(KnownFolderTest, EveryIndexMatchesItsShellFolder) {
  const int ids[] = {CSIDL_DESKTOP,        CSIDL_STARTMENU, CSIDL_PERSONAL,     CSIDL_APPDATA,
                     CSIDL_COMMON_APPDATA, CSIDL_WINDOWS,   CSIDL_PROGRAM_FILES};
  for (int index = 0; index <= 6; ++index) {
    SCOPED_TRACE(index);
    // The desktop and the Start menu where they are now, the others where
    // they are by default (the same here: nothing is redirected).
    const DWORD type = index <= kFolderStartMenu ? SHGFP_TYPE_CURRENT : SHGFP_TYPE_DEFAULT;
    wchar_t expected[MAX_PATH];
    ASSERT_EQ(S_OK, SHGetFolderPathW(nullptr, ids[index], nullptr, type, expected));
    std::wstring path = L"unchanged";
    ASSERT_TRUE(GetKnownFolder(path, index));
    EXPECT_EQ(std::wstring(expected), path);
    ASSERT_FALSE(path.empty());
    // The helper's paths never end with a backslash.
    EXPECT_NE(L'\\', path.back());
  }
  std::wstring windows;
  ASSERT_TRUE(GetKnownFolder(windows, kFolderWindows));
  wchar_t windowsDir[MAX_PATH];
  GetWindowsDirectoryW(windowsDir, MAX_PATH);
  // Compared without case, since the casing of the Windows directory may differ between the two
  // APIs.
  EXPECT_EQ(0, lstrcmpiW(windowsDir, windows.c_str()));
}

// One value of the user's shell folders, put back as it was at scope end.
class RedirectedShellFolder {
 public:
  // Saves the current value of the named entry, then writes the given path as REG_EXPAND_SZ; if
  // the key cannot be opened, set() reports false.
  RedirectedShellFolder(const wchar_t* name, const std::wstring& path) : name_(name) {
    RegOpenKeyExW(HKEY_CURRENT_USER,
                  L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders", 0,
                  KEY_READ | KEY_WRITE, key_.put());
    // The size is in bytes, in and out: it starts as the buffer's capacity and returns the length
    // of the value read.
    DWORD size = sizeof(saved_);
    had_ = RegQueryValueExW(key_.get(), name_, nullptr, &type_, saved_, &size) == ERROR_SUCCESS;
    savedSize_ = size;
    set_ = RegSetValueExW(key_.get(), name_, 0, REG_EXPAND_SZ,
                          reinterpret_cast<const BYTE*>(path.c_str()),
                          static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
  }
  // Writes back the saved bytes with their original type, or deletes the value when there was none
  // before.
  ~RedirectedShellFolder() {
    if (had_) {
      RegSetValueExW(key_.get(), name_, 0, type_, saved_, savedSize_);
    } else {
      RegDeleteValueW(key_.get(), name_);
    }
  }
  bool set() const { return set_; }

 private:
  const wchar_t* name_;
  tessar::sys::ScopedRegKey key_;
  BYTE saved_[2 * MAX_PATH];
  DWORD type_ = 0;
  DWORD savedSize_ = 0;
  bool had_ = false;
  bool set_ = false;
};

// Folder redirection (the desktop moved to a cloud folder, say): shortcuts
// belong where the user sees the desktop and the Start menu now. The
// documents row is a decoy: that folder keeps its default place.
TEST(KnownFolderTest, DesktopAndStartMenuFollowARedirection) {
  ScratchDir scratch;
  struct Row {
    int index;
    const wchar_t* value;  // the User Shell Folders name
    bool follows;
  } rows[] = {
      {kFolderDesktop, L"Desktop", true},
      {kFolderStartMenu, L"Start Menu", true},
      {kFolderDocuments, L"Personal", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.index);
    std::wstring before;
    ASSERT_TRUE(GetKnownFolder(before, row.index));
    std::string relative = "moved " + WideToUtf8(row.value);
    // Each row gets its own scratch folder, such as "moved Desktop", to redirect to.
    ASSERT_TRUE(tessar::sys::CreateDirs(scratch / relative));
    std::wstring movedWide = scratch.Wide(relative);
    {
      RedirectedShellFolder redirect(row.value, movedWide);
      ASSERT_TRUE(redirect.set());
      std::wstring now;
      ASSERT_TRUE(GetKnownFolder(now, row.index));
      // Rows that follow must now report the moved folder; the decoy must still report its old
      // path.
      EXPECT_EQ(0, lstrcmpiW((row.follows ? movedWide : before).c_str(), now.c_str()))
          << WideToUtf8(now);
    }
    std::wstring after;
    ASSERT_TRUE(GetKnownFolder(after, row.index));
    // Once the redirect is out of scope the helper reports the original folder again.
    EXPECT_EQ(before, after);  // put back
  }
}

TEST(KnownFolderTest, IndexOutsideTheTableFails) {
  std::wstring path = L"unchanged";
  // 7 is the first index past the table and -1 is below it; a failed lookup leaves the output
  // string untouched.
  EXPECT_FALSE(GetKnownFolder(path, 7));
  EXPECT_FALSE(GetKnownFolder(path, -1));
  EXPECT_EQ(L"unchanged", path);
}

struct LinkFields {
  std::wstring path, arguments, workingDir, description;
  // Starting at -1 makes a show command that was never read stand out from any real value.
  int showCmd = -1;
};

// Opens the .lnk file through the shell link object and copies out its fields; each CoInitialize
// is paired with CoUninitialize, and text longer than 1024 characters is cut off.
bool ReadLink(const std::wstring& linkPath, LinkFields& fields) {
  CoInitialize(nullptr);
  bool ok = false;
  IShellLinkW* link = nullptr;
  if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                 reinterpret_cast<void**>(&link)))) {
    IPersistFile* file = nullptr;
    if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
      if (SUCCEEDED(file->Load(linkPath.c_str(), STGM_READ))) {
        wchar_t buffer[1024];
        // SLGP_RAWPATH returns the stored path without expanding environment variables.
        link->GetPath(buffer, 1024, nullptr, SLGP_RAWPATH);
        fields.path = buffer;
        link->GetArguments(buffer, 1024);
        fields.arguments = buffer;
        link->GetWorkingDirectory(buffer, 1024);
        fields.workingDir = buffer;
        link->GetDescription(buffer, 1024);
        fields.description = buffer;
        link->GetShowCmd(&fields.showCmd);
        ok = true;
      }
      file->Release();
    }
    link->Release();
  }
  CoUninitialize();
  return ok;
}

TEST(ShortcutTest, WrittenFieldsReadBackThroughTheShellLink) {
  ScratchDir dir;
  ASSERT_TRUE(WriteWholeFile(dir / "Launcher.exe", "MZ"));
  std::wstring target = dir.Wide("Launcher.exe");
  std::wstring working = dir.Wide("");
  // Wide("") ends with the separator; dropping it gives the folder path as the helper writes it.
  working.pop_back();  // no trailing backslash
  std::wstring link = dir.Wide("\xE6\x89\x98\xE5\x88\xA9\xE6\xB2\x83.lnk");
  ASSERT_TRUE(
      CreateShortcut(target, L"-from-shortcut", working, link, L"\u6258\u5229\u6c83\u6e38\u620f"));
  // The link name holds non-ASCII text, so this also checks that wide names reach the file system
  // intact.
  ASSERT_TRUE(tessar::sys::IsFile(WideToUtf8(link)));

  LinkFields fields;
  ASSERT_TRUE(ReadLink(link, fields));
  EXPECT_EQ(0, lstrcmpiW(target.c_str(), fields.path.c_str())) << WideToUtf8(fields.path);
  EXPECT_EQ(L"-from-shortcut", fields.arguments);
  EXPECT_EQ(0, lstrcmpiW(working.c_str(), fields.workingDir.c_str()))
      << WideToUtf8(fields.workingDir);
  EXPECT_EQ(L"\u6258\u5229\u6c83\u6e38\u620f", fields.description);
  // The link format knows only normal, maximised and minimised: SW_SHOW
  // may read back as SW_SHOWNORMAL.
  EXPECT_TRUE(fields.showCmd == SW_SHOW || fields.showCmd == SW_SHOWNORMAL) << fields.showCmd;
}

TEST(ShortcutTest, MissingFolderFails) {
  ScratchDir dir;
  ASSERT_TRUE(WriteWholeFile(dir / "Launcher.exe", "MZ"));
  std::wstring link = dir.Wide("no-such-folder\\x.lnk");
  EXPECT_FALSE(CreateShortcut(dir.Wide("Launcher.exe"), L"", L"", link, L""));
  EXPECT_FALSE(tessar::sys::IsFile(WideToUtf8(link)));
}

TEST(ShortcutTest, WorksOnAThreadInTheMultithreadedApartment) {
  ScratchDir dir;
  ASSERT_TRUE(WriteWholeFile(dir / "Launcher.exe", "MZ"));
  // The caller enters the multithreaded apartment first; CreateShortcut must work there and must
  // not undo that initialisation.
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
  EXPECT_TRUE(CreateShortcut(dir.Wide("Launcher.exe"), L"", L"", dir.Wide("mta.lnk"), L""));
  // The caller's own initialisation is still in place.
  EXPECT_EQ(S_FALSE, CoInitializeEx(nullptr, COINIT_MULTITHREADED));
  CoUninitialize();
  // Two calls balance the two successful initialisations: the first returned S_OK, the second
  // S_FALSE.
  CoUninitialize();
}

TEST(CopyFileRetryTest, CopiesAndOverwrites) {
  ScratchDir dir;
  ASSERT_TRUE(WriteWholeFile(dir / "source.bin", "new contents"));
  ASSERT_TRUE(WriteWholeFile(dir / "target.bin", "old"));
  EXPECT_TRUE(CopyFileRetry(dir / "source.bin", dir / "target.bin"));
  EXPECT_EQ("new contents", ReadWholeFile(dir / "target.bin"));
  // The same copy through the plain character pointer overload, this time to a file that does not
  // exist yet.
  EXPECT_TRUE(CopyFileRetry((dir / "source.bin").c_str(), (dir / "fresh.bin").c_str()));
  EXPECT_EQ("new contents", ReadWholeFile(dir / "fresh.bin"));
}

TEST(CopyFileRetryTest, LockedDestinationFailsAfterThreeAttempts) {
  ScratchDir dir;
  ASSERT_TRUE(WriteWholeFile(dir / "source.bin", "new"));
  ASSERT_TRUE(WriteWholeFile(dir / "target.bin", "locked"));
  // Share mode 0 opens the target exclusively, so every copy attempt is refused while the handle
  // is open.
  tessar::sys::ScopedFileHandle lock(CreateFileW(
      Utf8ToWide(dir / "target.bin").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(lock);
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(CopyFileRetry(dir / "source.bin", dir / "target.bin"));
  auto waited = std::chrono::steady_clock::now() - start;
  // Three attempts, each followed by a one-second sleep.
  EXPECT_GE(waited, std::chrono::milliseconds(2900));
  lock.reset();
  // After the lock is released the target still has its old contents: no failed attempt wrote
  // anything.
  EXPECT_EQ("locked", ReadWholeFile(dir / "target.bin"));
}

TEST(GuidTest, FreshLowercaseGuids) {
  std::string first, second;
  ASSERT_TRUE(NewGuidString(first));
  ASSERT_TRUE(NewGuidString(second));
  EXPECT_NE(first, second);
  for (const std::string& guid : {first, second}) {
    SCOPED_TRACE(guid);
    // The text form is 36 characters: five hexadecimal groups of 8, 4, 4, 4 and 12 joined by
    // hyphens at 8, 13, 18 and 23.
    ASSERT_EQ(36u, guid.size());
    for (size_t i = 0; i < guid.size(); ++i) {
      if (i == 8 || i == 13 || i == 18 || i == 23) {
        EXPECT_EQ('-', guid[i]);
      } else {
        EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(guid[i])));
        EXPECT_FALSE(std::isupper(static_cast<unsigned char>(guid[i])));
      }
    }
  }
}

TEST(PngResourceTest, FindsTheExecutablesPng) {
  const void* data = nullptr;
  DWORD size = 0;
  // RES\TEST is a PNG resource of the test executable itself.
  ASSERT_TRUE(LoadPngResource(L"RES\\TEST", data, size));
  ASSERT_NE(nullptr, data);
  ASSERT_GT(size, 8u);
  // The first eight bytes must be the PNG file signature.
  EXPECT_EQ(0, std::memcmp(data, "\x89PNG\r\n\x1a\n", 8));
  // The whole file, up to its closing chunk.
  EXPECT_EQ(0, std::memcmp(static_cast<const char*>(data) + size - 8, "IEND\xAE\x42\x60\x82", 8));
}

TEST(PngResourceTest, MissingResourceFails) {
  // Sentinel values show that a failed lookup leaves both outputs as they were.
  const void* data = reinterpret_cast<const void*>(0x1);
  DWORD size = 7;
  EXPECT_FALSE(LoadPngResource(L"RES\\NOSUCH", data, size));
  EXPECT_FALSE(LoadPngResource(L"RES\\LOGO", data, size));  // only the installer carries it
  EXPECT_FALSE(LoadPngResource(nullptr, data, size));
  EXPECT_EQ(reinterpret_cast<const void*>(0x1), data);
  EXPECT_EQ(7u, size);
}

TEST(FileVersionTest, VersionResourceOfThisExecutable) {
  uint64_t version = 0;
  ASSERT_TRUE(tessar::sys::GetFileVersion(version, tessar::sys::GetExePath()));
  // The version resource of the test executable is compared as one packed 64-bit value.
  EXPECT_EQ(0x0001000200030004ull, version);
}

// What a watcher thread saw of the folder browser before it pressed a button.
struct BrowserSeen {
  HWND window = nullptr;
  HWND owner = nullptr;
  bool titled = false;  // a text of the window reads "选择安装路径"
};

// Runs for every child window and marks the browser titled when any child's text equals the title;
// returning TRUE keeps the enumeration going, and text past 63 characters is cut off.
BOOL CALLBACK FindTitle(HWND child, LPARAM seen) {
  wchar_t text[64] = {};
  GetWindowTextW(child, text, 64);
  if (std::wstring(text) == kChooseFolderTitle) reinterpret_cast<BrowserSeen*>(seen)->titled = true;
  return TRUE;
}

// Stops at the first visible window of the standard dialog class on the thread; returning FALSE
// ends the enumeration.
BOOL CALLBACK FindBrowser(HWND window, LPARAM seen) {
  wchar_t cls[16] = {};
  GetClassNameW(window, cls, 16);
  if (!IsWindowVisible(window) || std::wstring(cls) != L"#32770") return TRUE;
  reinterpret_cast<BrowserSeen*>(seen)->window = window;
  return FALSE;
}

// The folder browser both the dialog and the simple mode use: titled, owned
// by the window given, answering with the folder chosen or with nothing
// when cancelled. A watcher thread plays the user.
TEST(BrowseForFolderTest, AnswersWithTheChoiceOrNothing) {
  struct Row {
    const char* what;
    bool owned;
    WPARAM button;
  } rows[] = {
      {"cancelled, no owner", false, IDCANCEL},
      {"accepted, owned by a window", true, IDOK},
  };
  std::wstring desktop;
  ASSERT_TRUE(GetKnownFolder(desktop, kFolderDesktop));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // The owner is a plain STATIC window and is never shown; it only has to exist as an owner.
    HWND owner = row.owned ? CreateWindowExW(0, L"STATIC", L"owner", WS_OVERLAPPED, 0, 0, 100, 100,
                                             nullptr, nullptr, nullptr, nullptr)
                           : nullptr;
    ASSERT_EQ(row.owned, owner != nullptr);
    // The watcher has to search this thread's windows, since the browser runs modally on the
    // thread that calls it.
    const DWORD uiThread = GetCurrentThreadId();
    BrowserSeen seen;
    std::thread user([&] {
      // Generous: the first browser of a process loads the shell's views.
      for (int i = 0; i < 1200 && !seen.window; ++i) {
        EnumThreadWindows(uiThread, FindBrowser, reinterpret_cast<LPARAM>(&seen));
        if (!seen.window) Sleep(50);
      }
      if (!seen.window) return;
      seen.owner = GetWindow(seen.window, GW_OWNER);
      EnumChildWindows(seen.window, FindTitle, reinterpret_cast<LPARAM>(&seen));
      // A posted WM_COMMAND with IDOK or IDCANCEL acts as the button press; posting rather than
      // sending keeps the watcher from waiting on the modal loop.
      PostMessageW(seen.window, WM_COMMAND, row.button, 0);
    });
    // Blocks in the browser's modal loop on this thread, which is what dispatches the watcher's
    // posted command.
    std::wstring chosen = BrowseForFolder(owner);
    user.join();
    ASSERT_NE(nullptr, seen.window) << "no folder browser appeared";
    EXPECT_EQ(owner, seen.owner);
    EXPECT_TRUE(seen.titled);
    if (row.button == IDOK) {
      // It opens on the desktop; some shells end the path with a backslash.
      while (!chosen.empty() && chosen.back() == L'\\') chosen.pop_back();
      EXPECT_EQ(0, lstrcmpiW(desktop.c_str(), chosen.c_str())) << WideToUtf8(chosen);
    } else {
      EXPECT_EQ(L"", chosen);
    }
    // The owner is destroyed on each row so the next row starts without it.
    if (owner) DestroyWindow(owner);
  }
}

}  // namespace
}  // namespace halcyte
