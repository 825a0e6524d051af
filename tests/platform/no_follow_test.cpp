// Working in folders others can write without following links. Links are
// planted as the host's symbolic links (Wine shows a link to a folder as a
// reparse point); each case puts a decoy where a followed link would lead
// and checks it afterwards. Links are made and taken away with the host's
// ln and rm: removing a link through Wine would act on its target.
#include "platform/sys/no_follow.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/sys/file_ops.h"
#include "platform/utils/text.h"
#include "tests/support/scratch_dir.h"

namespace tessar {
namespace sys {
namespace {

using tollivo_test::ScratchDir;

std::string Win(const ScratchDir& dir, const std::string& relative) {
  std::string p = dir / relative;
  for (char& c : p) {
    if (c == '/') c = '\\';
  }
  return p;
}

std::string UnixName(const std::string& win) {
  typedef char*(CDECL * Fn)(LPCWSTR);
  Fn fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32"), "wine_get_unix_file_name")));
  if (!fn) return std::string();
  char* name = fn(utils::Utf8ToWide(win).c_str());
  if (!name) return std::string();
  std::string out = name;
  HeapFree(GetProcessHeap(), 0, name);
  return out;
}

// Runs a host program; the wait ends on the state it was run for.
bool RunHost(const std::wstring& program, const std::string& args) {
  std::wstring line = program + L" " + utils::Utf8ToWide(args);
  STARTUPINFOW si = {sizeof(si)};
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessW(program.c_str(), &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &si, &pi)) {
    return false;
  }
  ScopedHandle thread(pi.hThread), process(pi.hProcess);
  return true;
}

bool WaitFor(bool (*done)(const std::string&), const std::string& path) {
  for (int i = 0; i < 3000; ++i) {
    if (done(path)) return true;
    Sleep(10);
  }
  return false;
}

bool Exists(const std::string& p) {
  return GetFileAttributesW(utils::Utf8ToWide(p).c_str()) != INVALID_FILE_ATTRIBUTES;
}
bool Missing(const std::string& p) { return !Exists(p); }

// A host symbolic link at `link` to `target` (both existing Windows paths
// but the link).
::testing::AssertionResult PlantLink(const std::string& link, const std::string& target) {
  std::string unixTarget = UnixName(target);
  std::string unixLink = UnixName(link);
  if (unixTarget.empty() || unixLink.empty()) return ::testing::AssertionFailure() << "no unix name";
  if (!RunHost(L"\\\\?\\unix\\bin\\ln", "-s \"" + unixTarget + "\" \"" + unixLink + "\""))
    return ::testing::AssertionFailure() << "ln did not start";
  if (!WaitFor(Exists, link)) return ::testing::AssertionFailure() << "no link at " << link;
  return ::testing::AssertionSuccess();
}

void RemoveLinkOnHost(const std::string& link) {
  std::string unixLink = UnixName(link);
  if (!unixLink.empty() && RunHost(L"\\\\?\\unix\\bin\\rm", "-f \"" + unixLink + "\"")) WaitFor(Missing, link);
}

void WriteText(const std::string& path, const std::string& text) {
  ScopedFileHandle h(CreateFileW(utils::Utf8ToWide(path).c_str(), GENERIC_WRITE, 0, nullptr,
                                 CREATE_ALWAYS, 0, nullptr));
  ASSERT_TRUE(h);
  DWORD put = 0;
  WriteFile(h.get(), text.data(), static_cast<DWORD>(text.size()), &put, nullptr);
}

std::string ReadText(const std::string& path) {
  ScopedFileHandle h(CreateFileW(utils::Utf8ToWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                 nullptr, OPEN_EXISTING, 0, nullptr));
  if (!h) return "<missing>";
  char buffer[256];
  DWORD got = 0;
  ReadFile(h.get(), buffer, sizeof(buffer), &got, nullptr);
  return std::string(buffer, got);
}

// A scratch folder with a decoy folder (target\keep.txt) and a decoy file
// (outside.txt) that links may lead to; links are taken away on the host.
class NoFollowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(CreateDirs(Win(dir_, "target")));
    WriteText(Win(dir_, "target\\keep.txt"), "decoy");
    WriteText(Win(dir_, "outside.txt"), "outside");
  }
  void TearDown() override {
    for (const std::string& link : links_) RemoveLinkOnHost(link);
  }
  std::string Link(const std::string& relative, const std::string& target) {
    std::string link = Win(dir_, relative);
    EXPECT_TRUE(CreateDirs(DirectoryOf(link)));
    EXPECT_TRUE(PlantLink(link, Win(dir_, target)));
    links_.push_back(link);
    return link;
  }
  void ExpectDecoys() {
    EXPECT_EQ("decoy", ReadText(Win(dir_, "target\\keep.txt")));
    EXPECT_EQ("outside", ReadText(Win(dir_, "outside.txt")));
    std::vector<std::string> files;
    ListDirectory(Win(dir_, "target"), true, &files, nullptr);
    EXPECT_EQ(1u, files.size()) << "something was written into the link's target";
  }

  ScratchDir dir_;
  std::vector<std::string> links_;
};

TEST_F(NoFollowTest, OpenRefusesALinkAnywhereOnThePath) {
  Link("a\\link", "target");
  struct {
    const char* path;
    bool create;
    int result;
    const char* refused;  // relative to the scratch folder; "" none
  } cases[] = {
      {"a\\link", false, kFolderLink, "a\\link"},
      {"a\\link", true, kFolderLink, "a\\link"},
      {"a\\link\\below", true, kFolderLink, "a\\link"},
      {"a\\plain\\new", true, kFolderOk, ""},
      {"a\\missing", false, kFolderMissing, "a\\missing"},
      {"outside.txt\\x", true, kFolderNotAFolder, "outside.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    HeldFolder folder;
    EXPECT_EQ(c.result, folder.Open(Win(dir_, c.path), c.create));
    if (c.result == kFolderOk) {
      EXPECT_EQ(Win(dir_, c.path), folder.path());
      EXPECT_TRUE(IsDirectory(Win(dir_, c.path)));
    } else {
      EXPECT_FALSE(folder.is_open());
      EXPECT_EQ(Win(dir_, c.refused), folder.refused());
    }
  }
  EXPECT_TRUE(IsLinkEntry(Win(dir_, "a\\link")));
  EXPECT_FALSE(IsLinkEntry(Win(dir_, "a\\plain")));
  ExpectDecoys();
}

TEST_F(NoFollowTest, EnterMakesAFolderAndRemovesALinkOnlyAsALink) {
  Link("root\\linked", "target");
  HeldFolder folder;
  ASSERT_EQ(kFolderOk, folder.Open(Win(dir_, "root"), true));
  EXPECT_EQ(kFolderOk, folder.Enter("fresh"));
  EXPECT_EQ(Win(dir_, "root\\fresh"), folder.path());
  ASSERT_EQ(kFolderOk, folder.Open(Win(dir_, "root"), false));
  int r = folder.Enter("linked");
  if (r == kFolderOk) {
    // A system that opens the link itself removed it and made a folder.
    EXPECT_FALSE(IsLinkEntry(Win(dir_, "root\\linked")));
  } else {
    // Wine opens the link's target: the link stays, refused.
    EXPECT_EQ(kFolderLink, r);
    EXPECT_EQ(Win(dir_, "root\\linked"), folder.refused());
    EXPECT_EQ(Win(dir_, "root"), folder.path());
  }
  EXPECT_FALSE(RemoveLinkEntry(Win(dir_, "target")));  // not a link: nothing removed
  ExpectDecoys();
}

TEST_F(NoFollowTest, HeldFolderCannotBeRenamedOrReplaced) {
  HeldFolder folder;
  ASSERT_EQ(kFolderOk, folder.Open(Win(dir_, "held\\inner"), true));
  for (const char* moved : {"held\\inner", "held"}) {
    EXPECT_FALSE(MoveFileW(utils::Utf8ToWide(Win(dir_, moved)).c_str(),
                           utils::Utf8ToWide(Win(dir_, "away")).c_str()))
        << moved;
  }
  folder.Close();
  EXPECT_TRUE(MoveFileW(utils::Utf8ToWide(Win(dir_, "held")).c_str(),
                        utils::Utf8ToWide(Win(dir_, "away")).c_str()));
}

TEST_F(NoFollowTest, FilesAreMadeNewAndMovedInOverLinksNeverThrough) {
  std::string fileLink = Link("dest\\name.txt", "outside.txt");
  HeldFolder dest;
  ASSERT_EQ(kFolderOk, dest.Open(Win(dir_, "dest"), false));
  // An existing name, a link to a file included, is never opened for writing.
  EXPECT_FALSE(CreateNewIn(dest, "name.txt", GENERIC_WRITE, 0));
  WriteText(Win(dir_, "dest\\plain.txt"), "old");
  EXPECT_FALSE(CreateNewIn(dest, "plain.txt", GENERIC_WRITE, 0));

  // A file made elsewhere, moved over the link's name: the link goes, the
  // file it led to stays as it was.
  HeldFolder work;
  ASSERT_EQ(kFolderOk, work.Open(Win(dir_, "work"), true));
  {
    ScopedFileHandle made = CreateNewIn(work, "made.part", GENERIC_WRITE | DELETE, 0);
    ASSERT_TRUE(made);
    DWORD put = 0;
    ASSERT_TRUE(WriteFile(made.get(), "rebuilt", 7, &put, nullptr));
    EXPECT_TRUE(MoveOpenFileInto(made.get(), dest, "name.txt"));
  }
  EXPECT_EQ("rebuilt", ReadText(Win(dir_, "dest\\name.txt")));
  EXPECT_FALSE(Exists(Win(dir_, "work\\made.part")));
  links_.clear();  // the link is gone: nothing to take away on the host

  // A copy into the held folder over an existing file, nothing left beside.
  {
    ScopedFileHandle source = OpenExistingIn(dest, "name.txt", GENERIC_READ, FILE_SHARE_READ);
    ASSERT_TRUE(source);
    EXPECT_TRUE(CopyInto(source.get(), dest, "plain.txt"));
  }
  EXPECT_EQ("rebuilt", ReadText(Win(dir_, "dest\\plain.txt")));
  std::vector<std::string> files;
  ListDirectory(Win(dir_, "dest"), false, &files, nullptr);
  EXPECT_EQ(2u, files.size());
  // A folder of the target's name is not replaced.
  ASSERT_TRUE(CreateDirs(Win(dir_, "dest\\folder")));
  {
    ScopedFileHandle source = OpenExistingIn(dest, "name.txt", GENERIC_READ, FILE_SHARE_READ);
    ASSERT_TRUE(source);
    EXPECT_FALSE(CopyInto(source.get(), dest, "folder"));
  }
  EXPECT_TRUE(IsDirectory(Win(dir_, "dest\\folder")));
  ExpectDecoys();
}

TEST_F(NoFollowTest, OpenExistingInRefusesFoldersAndFolderLinks) {
  Link("files\\dirlink", "target");
  HeldFolder folder;
  ASSERT_EQ(kFolderOk, folder.Open(Win(dir_, "files"), false));
  ASSERT_TRUE(CreateDirs(Win(dir_, "files\\sub")));
  EXPECT_FALSE(OpenExistingIn(folder, "dirlink", GENERIC_READ, FILE_SHARE_READ));
  EXPECT_FALSE(OpenExistingIn(folder, "sub", GENERIC_READ, FILE_SHARE_READ));
  EXPECT_FALSE(OpenExistingIn(folder, "missing", GENERIC_READ, FILE_SHARE_READ));
  ExpectDecoys();
}

TEST_F(NoFollowTest, AdminFolderIsMadeOwnedAndRefusedAsALink) {
  HeldFolder folder;
  ASSERT_EQ(kFolderOk, OpenAdminFolder(Win(dir_, "admin\\work"), &folder));
  EXPECT_EQ(Win(dir_, "admin\\work"), folder.path());
  EXPECT_TRUE(HasTrustedOwner(folder.handle()));
  folder.Close();
  // Opened again: the same folder.
  ASSERT_EQ(kFolderOk, OpenAdminFolder(Win(dir_, "admin\\work"), &folder));
  folder.Close();
  Link("admin\\linked", "target");
  EXPECT_EQ(kFolderLink, OpenAdminFolder(Win(dir_, "admin\\linked"), &folder));
  EXPECT_FALSE(folder.is_open());
  EXPECT_EQ(kFolderLink, OpenAdminFolder(Win(dir_, "admin\\linked\\work"), &folder));
  ExpectDecoys();
}

TEST_F(NoFollowTest, GrantGoesToTheHeldFolderOnly) {
  HeldFolder folder;
  ASSERT_EQ(kFolderOk, folder.Open(Win(dir_, "granted"), true, READ_CONTROL | WRITE_DAC));
  EXPECT_TRUE(GrantEveryoneOnHeld(folder));
  HeldFolder plain;
  ASSERT_EQ(kFolderOk, plain.Open(Win(dir_, "plain"), true));
  EXPECT_FALSE(GrantEveryoneOnHeld(plain));  // held without the rights to change it
}

}  // namespace
}  // namespace sys
}  // namespace tessar
