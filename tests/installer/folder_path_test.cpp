// The one set of folder rules: what is accepted and in which canonical form,
// what is refused, short names spelled out, and letter case compared as the
// file system compares it.
#include "installer/folder_path.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/utils/text.h"
#include "tests/support/scratch_dir.h"

namespace halcyte {
namespace {

struct FolderCase {
  const char* text;
  const char* canonical;  // nullptr: refused
};

TEST(FolderPathTest, AcceptedAndRefused) {
  const FolderCase cases[] = {
      {"Q:\\Games\\Tollivo", "Q:\\Games\\Tollivo"},
      {"Q:/Games/Tollivo//", "Q:\\Games\\Tollivo"},
      {"Q:\\Games\\Tollivo\\", "Q:\\Games\\Tollivo"},
      {"\\\\server\\share\\TM", "\\\\server\\share\\TM"},
      {"Q:\\\xE6\xB8\xB8\xE6\x88\x8F", "Q:\\\xE6\xB8\xB8\xE6\x88\x8F"},
      {"Q:\\a.b\\console", "Q:\\a.b\\console"},  // only the device names themselves
      {"Q:\\COM10", "Q:\\COM10"},
      {"Q:\\COM\xC2\xB9x", "Q:\\COM\xC2\xB9x"},
      // Not absolute, or a root alone.
      {"Games\\Tollivo", nullptr},
      {"Q:Games", nullptr},
      {"\\Games", nullptr},
      {"Q:\\", nullptr},
      {"Q:", nullptr},
      {"\\\\server\\share", nullptr},
      {"\\\\server\\share\\", nullptr},
      {"\\\\\\share\\x", nullptr},
      {"\\\\?\\Q:\\x", nullptr},
      {"\\\\.\\Q:\\x", nullptr},
      {"", nullptr},
      // Components that are not names.
      {"Q:\\a\\..\\b", nullptr},
      {"Q:\\a\\.\\b", nullptr},
      {"Q:\\a\\\\b", nullptr},
      {"Q:\\a|b", nullptr},
      {"Q:\\a\"b", nullptr},
      {"Q:\\a:b", nullptr},
      {"Q:\\a*", nullptr},
      {"Q:\\a?", nullptr},
      {"Q:\\a<b>", nullptr},
      {"Q:\\a\tb", nullptr},
      {"Q:\\a\nb", nullptr},
      // Windows drops trailing dots and spaces: another folder than named.
      {"Q:\\a ", nullptr},
      {"Q:\\a.", nullptr},
      {"Q:\\a. \\b", nullptr},
      // Device names, alone or with an extension, any case.
      {"Q:\\con", nullptr},
      {"Q:\\x\\NUL", nullptr},
      {"Q:\\x\\nul.txt", nullptr},
      {"Q:\\x\\Nul .txt", nullptr},
      {"Q:\\prn\\x", nullptr},
      {"Q:\\aux", nullptr},
      {"Q:\\COM1", nullptr},
      {"Q:\\com9.log", nullptr},
      {"Q:\\lpt0", nullptr},
      {"Q:\\COM\xC2\xB9", nullptr},       // COM and superscript one
      {"Q:\\lpt\xC2\xB2", nullptr},       // superscript two
      {"Q:\\LPT\xC2\xB3.txt", nullptr},   // superscript three
      {"Q:\\CONIN$", nullptr},
      {"Q:\\conout$", nullptr},
      {"\\\\con\\share\\x", nullptr},
      // Not UTF-8.
      {"Q:\\\xFF", nullptr},
  };
  for (const FolderCase& c : cases) {
    SCOPED_TRACE(c.text);
    std::string out = "unchanged";
    EXPECT_EQ(c.canonical != nullptr, CanonicalFolder(c.text, &out));
    EXPECT_EQ(c.canonical ? c.canonical : "unchanged", out);
  }
}

TEST(FolderPathTest, ShortNamesAreSpelledOut) {
  tollivo_test::ScratchDir dir;
  std::wstring longer = dir.Wide("A rather long folder name");
  ASSERT_TRUE(CreateDirectoryW(longer.c_str(), nullptr));
  wchar_t shorter[MAX_PATH];
  DWORD n = GetShortPathNameW(longer.c_str(), shorter, MAX_PATH);
  ASSERT_GT(n, 0u);
  ASSERT_LT(n, static_cast<DWORD>(MAX_PATH));
  ASSERT_NE(std::wstring(shorter), longer) << "no short name to spell out";
  std::wstring canonicalLong = CanonicalFolderW(longer);
  ASSERT_FALSE(canonicalLong.empty());
  // The short form and a folder below it that does not exist yet.
  EXPECT_TRUE(SameFolderText(canonicalLong, CanonicalFolderW(shorter)));
  EXPECT_TRUE(SameFolderText(canonicalLong + L"\\new",
                             CanonicalFolderW(std::wstring(shorter) + L"\\new")));
}

TEST(FolderPathTest, CaseAsTheFileSystemComparesIt) {
  struct {
    const wchar_t* a;
    const wchar_t* b;
    bool same;
  } cases[] = {
      {L"C:\\Program Files", L"c:\\PROGRAM FILES", true},
      {L"C:\\\x00C4rger", L"c:\\\x00E4RGER", true},  // A and a with diaeresis
      {L"C:\\\x0394", L"C:\\\x03B4", true},          // Greek delta
      {L"C:\\a", L"C:\\b", false},
      {L"C:\\a", L"C:\\a ", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.same, SameFolderText(c.a, c.b)) << tessar::utils::WideToUtf8(c.a);
  }
  EXPECT_TRUE(StartsWithFolderText(L"C:\\\x00E4rger\\x", L"C:\\\x00C4RGER"));
}

}  // namespace
}  // namespace halcyte
