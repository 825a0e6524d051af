// The admin-only folders and the log file of the elevated installer: who may
// own them and write them, links and second names refused, and the escaping
// of logged text.
#include "platform/sys/admin_folder.h"

#include <gtest/gtest.h>
#include <sddl.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/sys/log.h"
#include "platform/sys/scoped_handle.h"
#include "platform/utils/text.h"
#include "tests/support/scratch_dir.h"

namespace tessar {
namespace sys {
namespace {

using tollivo_test::ReadWholeFile;
using tollivo_test::ScratchDir;
using tollivo_test::WriteWholeFile;

// The user this test runs as, as SDDL text.
std::string SelfSidText() {
  HANDLE raw = nullptr;
  EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw));
  ScopedHandle token(raw);
  BYTE buffer[256];
  DWORD size = sizeof(buffer);
  EXPECT_TRUE(GetTokenInformation(token.get(), TokenUser, buffer, size, &size));
  ScopedLocalMem<LPSTR> text;
  EXPECT_TRUE(ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, text.put()));
  return text ? text.get() : "";
}

TEST(AdminFolderTest, JudgesOwnerAndAccess) {
  const std::string self = SelfSidText();
  ASSERT_FALSE(self.empty());
  BYTE selfSid[SECURITY_MAX_SID_SIZE];
  {
    ScopedLocalMem<PSID> sid;
    ASSERT_TRUE(ConvertStringSidToSidA(self.c_str(), sid.put()));
    ASSERT_TRUE(CopySid(sizeof(selfSid), selfSid, sid.get()));
  }
  struct Row {
    std::string sddl;
    bool checkAccess;
    FolderTrust want;
  } rows[] = {
      // What EnsureAdminFolder creates.
      {"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", true, FolderTrust::kTrusted},
      {"O:SYD:(A;;FA;;;SY)", true, FolderTrust::kTrusted},
      {"O:" + self + "D:(A;OICI;FA;;;SY)(A;OICI;FA;;;" + self + ")", true, FolderTrust::kTrusted},
      // Everyone may read and list.
      {"O:BAD:(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;WD)", true, FolderTrust::kTrusted},
      // An entry for what is created below only (ProgramData's CREATOR OWNER).
      {"O:BAD:(A;OICIIO;FA;;;CO)(A;;FA;;;BA)", true, FolderTrust::kTrusted},
      // Denials take nothing away from the judgement.
      {"O:BAD:(D;;FA;;;WD)(A;;FA;;;BA)", true, FolderTrust::kTrusted},
      // Made first by an ordinary user (its owner), whatever its access.
      {"O:BUD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", true, FolderTrust::kForeignOwner},
      {"O:S-1-5-21-1-2-3-1001D:P(A;OICI;FA;;;BA)", true, FolderTrust::kForeignOwner},
      {"O:WDD:P(A;OICI;FA;;;BA)", false, FolderTrust::kForeignOwner},
      // ProgramData's own grant to users: create files and folders.
      {"O:BAD:(A;OICI;FA;;;BA)(A;CI;0x116;;;BU)", true, FolderTrust::kLooseAccess},
      {"O:BAD:(A;;FA;;;BA)(A;;GA;;;AU)", true, FolderTrust::kLooseAccess},
      {"O:BAD:(A;;FA;;;BA)(A;;GW;;;WD)", true, FolderTrust::kLooseAccess},
      {"O:BAD:(A;;FA;;;BA)(A;;WD;;;WD)", true, FolderTrust::kLooseAccess},  // change the access
      {"O:BAD:(A;;FA;;;BA)(A;;SD;;;BU)", true, FolderTrust::kLooseAccess},  // delete it
      {"O:BAD:(A;;FA;;;CO)", true, FolderTrust::kLooseAccess},  // CREATOR OWNER on itself
      {"O:BA", true, FolderTrust::kLooseAccess},  // no list at all: everyone may do anything
      // A file inherits its folder's access: only its owner counts.
      {"O:BAD:(A;;FA;;;WD)", false, FolderTrust::kTrusted},
  };
  for (const Row& row : rows) {
    ScopedLocalMem<PSECURITY_DESCRIPTOR> owned;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA(row.sddl.c_str(), SDDL_REVISION_1,
                                                                     owned.put(), nullptr))
        << row.sddl;
    PSECURITY_DESCRIPTOR sd = owned.get();
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    ASSERT_TRUE(GetSecurityDescriptorOwner(sd, &owner, &defaulted));
    PACL dacl = nullptr;
    BOOL present = FALSE;
    ASSERT_TRUE(GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted));
    EXPECT_EQ(static_cast<int>(row.want),
              static_cast<int>(JudgeSecurity(owner, present ? dacl : nullptr, selfSid, row.checkAccess)))
        << row.sddl;
  }
}

TEST(AdminFolderTest, CreatesAndChecksFolders) {
  ScratchDir dir;
  std::wstring base = FinalFolderPath(dir.Wide(""));
  ASSERT_FALSE(base.empty());
  // Made now, and found trusted again.
  EXPECT_EQ(FolderTrust::kTrusted, EnsureAdminFolder(base + L"\\made"));
  EXPECT_EQ(FolderTrust::kTrusted, EnsureAdminFolder(base + L"\\made"));
  // A file where the folder belongs; a folder below a missing one.
  ASSERT_TRUE(WriteWholeFile(dir / "file", "decoy"));
  EXPECT_EQ(FolderTrust::kNotFolder, EnsureAdminFolder(base + L"\\file"));
  EXPECT_EQ("decoy", ReadWholeFile(dir / "file"));
  EXPECT_EQ(FolderTrust::kMissing, EnsureAdminFolder(base + L"\\none\\below"));
  // Reached by another name than its own: the path leads elsewhere.
  ScopedFileHandle folder(CreateFileW((base + L"\\made").c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  ASSERT_TRUE(folder);
  EXPECT_EQ(FolderTrust::kTrusted, CheckHandle(folder.get(), base + L"\\made", true));
  EXPECT_EQ(FolderTrust::kTrusted, CheckHandle(folder.get(), base + L"/MADE", true));
  EXPECT_EQ(FolderTrust::kLink, CheckHandle(folder.get(), base + L"\\other", true));
  EXPECT_EQ(FolderTrust::kNotFolder, CheckHandle(folder.get(), base + L"\\made", false));
}

TEST(AdminFolderTest, AppendsOnlyToAPlainFileOfItsOwnName) {
  ScratchDir dir;
  // A plain file, new or existing, opens; each handle appends.
  for (int round = 0; round < 2; ++round) {
    ScopedFileHandle file(OpenFileForAppendNoLink(dir / "logs.log"));
    ASSERT_TRUE(file) << round;
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(file.get(), "line\n", 5, &written, nullptr));
  }
  EXPECT_EQ("line\nline\n", ReadWholeFile(dir / "logs.log"));
  // Forward slashes name the same file.
  EXPECT_TRUE(ScopedFileHandle(OpenFileForAppendNoLink(dir.path() + "/logs.log")));

  // The log's name as a second name of someone else's file.
  ASSERT_TRUE(WriteWholeFile(dir / "decoy.txt", "decoy"));
  ASSERT_TRUE(CreateHardLinkW(dir.Wide("hard.log").c_str(), dir.Wide("decoy.txt").c_str(), nullptr));
  EXPECT_FALSE(ScopedFileHandle(OpenFileForAppendNoLink(dir / "hard.log")));
  EXPECT_EQ("decoy", ReadWholeFile(dir / "decoy.txt"));
  // A folder, a relative name, a missing folder.
  EXPECT_FALSE(ScopedFileHandle(OpenFileForAppendNoLink(dir.path())));
  EXPECT_FALSE(ScopedFileHandle(OpenFileForAppendNoLink("relative.log")));
  EXPECT_FALSE(ScopedFileHandle(OpenFileForAppendNoLink(dir / "none/x.log")));
}

TEST(LogEscapeTest, ControlCharactersBecomeHex) {
  struct Row {
    std::string in;
    std::string out;
  } rows[] = {
      {"C:\\Program Files\\TollivoManager", "C:\\Program Files\\TollivoManager"},
      {"a\nb", "a\\x0Ab"},
      {"a\r\n[Warning]: forged x.cpp 1", "a\\x0D\\x0A[Warning]: forged x.cpp 1"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"\t\x1b[31m\x7f", "\\x09\\x1B[31m\\x7F"},
      {"\xc2\x85next line", "\\xC2\\x85next line"},     // U+0085 NEL
      {"\xe2\x80\xa8sep\xe2\x80\xa9", "\\xE2\\x80\\xA8sep\\xE2\\x80\\xA9"},  // U+2028, U+2029
      {"\xe6\x89\x98\xe5\x88\xa9 \xc2\xa0 \xe2\x80\x94", "\xe6\x89\x98\xe5\x88\xa9 \xc2\xa0 \xe2\x80\x94"},
      {"ends in \xc2", "ends in \xc2"},  // a cut sequence stays as it is
      {"", ""},
  };
  for (const Row& row : rows) EXPECT_EQ(row.out, EscapeLogText(row.in)) << row.out;
}

// A logged value with a line break stays on its line in the file.
TEST(LogEscapeTest, LoggedValueCannotStartALine) {
  ScratchDir dir;
  LogState saved = g_logState;
  std::string path = dir / "escape.log";
  std::strcpy(g_logState.logFilePath, path.c_str());
  g_logState.productFolder[0] = '\0';
  g_logState.logOutputs = kLogToFile;
  g_logState.logThreshold = kLogInfo;
  std::string value = "D:\\lib\r\n[Error]: forged";
  TLOG_WARNING << "LibraryPath not used: " << value;
  g_logState = saved;
  std::string text = ReadWholeFile(path);
  EXPECT_EQ(0u, text.find("[Warning]: LibraryPath not used: D:\\lib\\x0D\\x0A[Error]: forged "))
      << text;
  EXPECT_EQ(text.size() - 1, text.find('\n')) << text;  // one line
}

// The log file as a second name of another file: the line is dropped and
// the other file keeps its bytes.
TEST(LogEscapeTest, LogFileAsHardLinkIsNotWritten) {
  ScratchDir dir;
  ASSERT_TRUE(WriteWholeFile(dir / "decoy.txt", "decoy"));
  ASSERT_TRUE(CreateHardLinkW(dir.Wide("test.log").c_str(), dir.Wide("decoy.txt").c_str(), nullptr));
  LogState saved = g_logState;
  std::strcpy(g_logState.logFilePath, (dir / "test.log").c_str());
  g_logState.productFolder[0] = '\0';
  g_logState.logOutputs = kLogToFile;
  g_logState.logThreshold = kLogInfo;
  TLOG_WARNING << "appended";
  g_logState = saved;
  EXPECT_EQ("decoy", ReadWholeFile(dir / "decoy.txt"));
}

}  // namespace
}  // namespace sys
}  // namespace tessar
