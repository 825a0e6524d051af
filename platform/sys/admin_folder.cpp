/*
 * Decides whether a folder or file under the machine-wide data folder may be used by this process.
 * EnsureAdminFolder creates a missing folder with an admin-only descriptor. It then opens the
 * folder without following a final reparse point and hands the handle to CheckHandle. CheckHandle
 * compares the handle's final path with the requested one and passes the owner and access list to
 * JudgeSecurity. AdminDataFolder walks down from the resolved common data folder one level at a
 * time and stops at the first untrusted level. OpenFileForAppendNoLink resolves the parent folder
 * first and then checks the opened file against it.
 */
#include "platform/sys/admin_folder.h"

#include <aclapi.h>
#include <sddl.h>

#include <vector>

#include "platform/sys/scoped_handle.h"
#include "platform/sys/system_info.h"
#include "platform/utils/text.h"

namespace tessar {
namespace sys {

namespace {

using ScopedLocal = ScopedLocalMem<PSECURITY_DESCRIPTOR>;

// Administrators and the system, full control, inherited by everything
// below; nothing from the parent (ProgramData lets every user create).
constexpr wchar_t kAdminOnlyAccess[] = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";

// Rights that let someone change what the folder holds or who may use it.
constexpr ACCESS_MASK kWriteRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA |
                                     FILE_DELETE_CHILD | FILE_WRITE_ATTRIBUTES | DELETE |
                                     WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL |
                                     MAXIMUM_ALLOWED;

// Builds the well-known SID in a stack buffer and compares it; a failure to build the SID counts
// as no match.
bool IsWellKnown(PSID sid, WELL_KNOWN_SID_TYPE type) {
  BYTE buffer[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof(buffer);
  if (!CreateWellKnownSid(type, nullptr, buffer, &size)) return false;
  return EqualSid(sid, buffer) != FALSE;
}

// A null or malformed SID is never trusted. The process user counts only when its SID was read and
// is valid.
bool IsTrustedSid(PSID sid, PSID self) {
  if (!sid || !IsValidSid(sid)) return false;
  if (IsWellKnown(sid, WinBuiltinAdministratorsSid) || IsWellKnown(sid, WinLocalSystemSid))
    return true;
  return self && IsValidSid(self) && EqualSid(sid, self);
}

// The user this process runs as (owner of what an elevated administrator
// creates when the system names the creator as owner).
std::vector<BYTE> ProcessUser() {
  std::vector<BYTE> user;
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return user;
  ScopedHandle token(raw);
  DWORD size = 0;
  // The first call only reports the size needed. A size still 0 afterwards means the token cannot
  // be queried, and an empty vector is returned.
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  if (size == 0) return user;
  user.resize(size);
  if (!GetTokenInformation(token.get(), TokenUser, user.data(), size, &size)) user.clear();
  return user;
}

// Null when ProcessUser failed, which IsTrustedSid takes as no process user. The SID points into
// `user`, so the vector must outlive every use of it.
PSID SidOf(std::vector<BYTE>& user) {
  return user.empty() ? nullptr : reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
}

std::wstring StripLongPrefix(const wchar_t* path) {
  std::wstring text = path;
  if (text.compare(0, 8, L"\\\\?\\UNC\\") == 0) return L"\\\\" + text.substr(8);
  if (text.compare(0, 4, L"\\\\?\\") == 0) return text.substr(4);
  return text;
}

std::wstring FinalPath(HANDLE handle) {
  wchar_t path[1024];
  DWORD length = GetFinalPathNameByHandleW(handle, path, 1024, FILE_NAME_NORMALIZED);
  // A length of 1024 or more means the buffer was too small (the call then returns the size
  // needed), so the path is treated as unreadable rather than cut short.
  if (length == 0 || length >= 1024) return std::wstring();
  return StripLongPrefix(path);
}

bool SamePath(const std::wstring& a, const std::wstring& b) {
  // Ordinal, case-insensitive comparison of the two whole strings; passing the lengths means no
  // terminator is relied on.
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

std::wstring WithBackslashes(std::wstring path) {
  for (wchar_t& c : path) {
    if (c == L'/') c = L'\\';
  }
  while (path.size() > 3 && path.back() == L'\\') path.pop_back();
  return path;
}

}  // namespace

const char* FolderTrustText(FolderTrust trust) {
  switch (trust) {
    case FolderTrust::kTrusted: return "trusted";
    case FolderTrust::kMissing: return "missing and not created";
    case FolderTrust::kLink: return "a link or not the named file";
    case FolderTrust::kNotFolder: return "not of the expected kind";
    case FolderTrust::kForeignOwner: return "owned by another user";
    case FolderTrust::kLooseAccess: return "writable by others";
    case FolderTrust::kUnreadable: return "its access cannot be read";
  }
  // Reached only for a value outside the enum.
  return "unknown";
}

FolderTrust JudgeSecurity(PSID owner, PACL dacl, PSID self, bool checkAccess) {
  if (!IsTrustedSid(owner, self)) return FolderTrust::kForeignOwner;
  if (!checkAccess) return FolderTrust::kTrusted;
  if (!dacl) return FolderTrust::kLooseAccess;  // no list: everyone may do anything
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* raw = nullptr;
    if (!GetAce(dacl, i, &raw)) return FolderTrust::kUnreadable;
    const ACE_HEADER* header = static_cast<const ACE_HEADER*>(raw);
    if (header->AceFlags & INHERIT_ONLY_ACE) continue;  // for what is created below only
    // Only allow entries are examined; any other entry type is passed over.
    const bool allow = header->AceType == ACCESS_ALLOWED_ACE_TYPE ||
                       header->AceType == ACCESS_ALLOWED_CALLBACK_ACE_TYPE ||
                       header->AceType == ACCESS_ALLOWED_OBJECT_ACE_TYPE ||
                       header->AceType == ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE;
    if (!allow) continue;
    const ACCESS_ALLOWED_ACE* ace = static_cast<const ACCESS_ALLOWED_ACE*>(raw);
    // An entry granting only read or execute rights passes whoever it names.
    if (!(ace->Mask & kWriteRights)) continue;
    // Object entries keep their identifier elsewhere; none belongs on a
    // folder of ours, so one granting a write is loose.
    const bool plain = header->AceType == ACCESS_ALLOWED_ACE_TYPE ||
                       header->AceType == ACCESS_ALLOWED_CALLBACK_ACE_TYPE;
    // SidStart is the start of the SID stored inline in the entry. For example, (A;;FA;;;BU)
    // applying to the folder makes it loose, while (A;OICIIO;FA;;;BU) is skipped above as
    // inherit-only.
    if (!plain || !IsTrustedSid(const_cast<DWORD*>(&ace->SidStart), self))
      return FolderTrust::kLooseAccess;
  }
  return FolderTrust::kTrusted;
}

FolderTrust CheckHandle(HANDLE handle, const std::wstring& expected, bool wantFolder) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) return FolderTrust::kUnreadable;
  // Tested first, so a junction or symbolic link opened as itself is refused rather than judged by
  // its own descriptor.
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return FolderTrust::kLink;
  const bool folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (folder != wantFolder) return FolderTrust::kNotFolder;
  // A second name of a file is a hard link to it, possibly someone else's.
  if (!folder && info.nNumberOfLinks != 1) return FolderTrust::kLink;
  std::wstring finalPath = FinalPath(handle);
  if (finalPath.empty()) return FolderTrust::kUnreadable;
  // A link anywhere earlier in the path resolves to a different final path and is refused here.
  if (!SamePath(finalPath, WithBackslashes(expected))) return FolderTrust::kLink;

  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR raw = nullptr;
  if (GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                      &owner, nullptr, &dacl, nullptr, &raw) != ERROR_SUCCESS) {
    return FolderTrust::kUnreadable;
  }
  // owner and dacl point into this descriptor, so JudgeSecurity must run before it is freed on
  // return.
  ScopedLocal descriptor(raw);
  std::vector<BYTE> user = ProcessUser();
  // wantFolder doubles as checkAccess, so a file is judged by its owner only.
  return JudgeSecurity(owner, dacl, SidOf(user), wantFolder);
}

std::wstring FinalFolderPath(const std::wstring& path) {
  // Opened with attribute rights only and full sharing, just to read where the path really leads.
  // Backup semantics are needed to open a folder, and links are followed here.
  ScopedFileHandle folder(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!folder) return std::wstring();
  return FinalPath(folder.get());
}

FolderTrust EnsureAdminFolder(const std::wstring& path) {
  PSECURITY_DESCRIPTOR raw = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kAdminOnlyAccess, SDDL_REVISION_1, &raw,
                                                            nullptr)) {
    // Reported as kMissing because nothing was created.
    return FolderTrust::kMissing;
  }
  ScopedLocal descriptor(raw);
  SECURITY_ATTRIBUTES attributes = {sizeof(attributes), raw, FALSE};
  // An existing folder keeps whatever access it has; CheckHandle then decides whether it is
  // usable.
  if (!CreateDirectoryW(path.c_str(), &attributes) && GetLastError() != ERROR_ALREADY_EXISTS)
    return FolderTrust::kMissing;
  // Opened without following a final link, and not shared for deletion, so
  // it cannot be renamed away while it is checked.
  ScopedFileHandle folder(CreateFileW(path.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                      nullptr));
  if (!folder) return FolderTrust::kUnreadable;
  return CheckHandle(folder.get(), path, true);
}

std::string AdminDataFolder(const char* productFolder, const char* sub, std::string* why) {
  std::string base = GetCommonAppDataDir();
  // The base is resolved through links once. The folders below are then compared against that
  // final path rather than the name GetCommonAppDataDir gave.
  std::wstring finalBase = base.empty() ? std::wstring() : FinalFolderPath(utils::Utf8ToWide(base));
  if (finalBase.empty()) {
    if (why) *why = "no common application data folder";
    return std::string();
  }
  std::wstring folder = finalBase;
  // Each level is made or checked before the next is appended, so `sub` is never created inside an
  // untrusted product folder. For example, with C:\ProgramData, "App" and "Logs", the loop checks
  // C:\ProgramData\App and then C:\ProgramData\App\Logs.
  for (const char* part : {productFolder, sub}) {
    folder += L"\\" + utils::Utf8ToWide(part);
    FolderTrust trust = EnsureAdminFolder(folder);
    if (trust != FolderTrust::kTrusted) {
      if (why) *why = utils::WideToUtf8(folder) + " not used: " + FolderTrustText(trust);
      return std::string();
    }
  }
  return utils::WideToUtf8(folder);
}

HANDLE OpenFileForAppendNoLink(const std::string& path) {
  std::wstring wide = WithBackslashes(utils::Utf8ToWide(path));
  size_t slash = wide.find_last_of(L'\\');
  // No separator, or one at the very end, leaves no file name to open.
  if (slash == std::wstring::npos || slash + 1 >= wide.size()) return INVALID_HANDLE_VALUE;
  // The folder part is resolved through links. The file's final path must then equal that folder
  // plus its name, which refuses a file that is itself a link or leads elsewhere.
  std::wstring folder = FinalFolderPath(wide.substr(0, slash));
  if (folder.empty()) return INVALID_HANDLE_VALUE;
  // OPEN_ALWAYS creates the file when it is missing. FILE_FLAG_OPEN_REPARSE_POINT opens a link as
  // itself so CheckHandle sees it. Others may only read while it is open.
  ScopedFileHandle file(CreateFileW(
      wide.c_str(), FILE_APPEND_DATA | READ_CONTROL | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
      FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_WRITE_THROUGH, nullptr));
  if (!file) return INVALID_HANDLE_VALUE;
  if (CheckHandle(file.get(), folder + wide.substr(slash), false) != FolderTrust::kTrusted)
    return INVALID_HANDLE_VALUE;
  // The caller takes over the handle and must close it.
  return file.release();
}

}  // namespace sys
}  // namespace tessar
