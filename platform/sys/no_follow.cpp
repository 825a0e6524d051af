/*
 * Opens a folder and each folder above it one component at a time without following links, and
 * keeps every one of them open in a HeldFolder, whose chain_, path_, lastAccess_ and refused_
 * carry the state from one call to the next. The file functions work only below a held folder:
 * CreateNewIn, OpenExistingIn, MoveOpenFileInto and CopyInto return failure when nothing is held,
 * so Open, Enter or OpenAdminFolder must succeed first. CopyInto writes into a new temporary file
 * and renames that handle over the target. OpenAdminFolder creates or checks a protected
 * administrators-only folder, and GrantEveryoneOnHeld later widens the access list through the
 * held handle.
 */
#include "platform/sys/no_follow.h"

#include <aclapi.h>
#include <sddl.h>

#include <vector>

#include "platform/utils/text.h"

namespace tessar {
namespace sys {
namespace {

// Holding a folder: enough to read its attributes and to keep it open;
// never delete sharing, so that nobody can rename or remove it meanwhile.
constexpr DWORD kHoldAccess = FILE_READ_ATTRIBUTES | FILE_LIST_DIRECTORY | FILE_TRAVERSE | SYNCHRONIZE;
constexpr DWORD kHoldShare = FILE_SHARE_READ | FILE_SHARE_WRITE;
// Only administrators and SYSTEM, inherited by everything below; protected
// from whatever the parent folder grants.
constexpr wchar_t kAdminOnlySddl[] = L"D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)";

// Turns '/' into '\' so that Prefixes and the callers split on '\' only: "C:/a/b" becomes
// "C:\a\b".
std::wstring WidePath(const std::string& path) {
  std::wstring w = utils::Utf8ToWide(path);
  for (wchar_t& c : w) {
    if (c == L'/') c = L'\\';
  }
  return w;
}

// Looks at the entry by name. A missing entry or any other failure counts as no link.
bool NameShowsLink(const std::wstring& path) {
  DWORD a = GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// With a handle from OpenEntry, these are the attributes of the entry itself, so a link shows its
// reparse bit here.
bool HandleAttributes(HANDLE h, DWORD* attributes) {
  FILE_ATTRIBUTE_TAG_INFO info = {};
  if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &info, sizeof(info))) return false;
  *attributes = info.FileAttributes;
  return true;
}

// Backup semantics lets a folder be opened as a handle; FILE_FLAG_OPEN_REPARSE_POINT opens a link
// instead of its target.
HANDLE OpenEntry(const std::wstring& path, DWORD access, DWORD share) {
  return CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// The prefixes of path that name folders, root first: "C:\", "C:\a",
// "C:\a\b" (or "\\server\share\", ...). Empty for anything else.
std::vector<std::wstring> Prefixes(const std::wstring& p) {
  std::vector<std::wstring> out;
  size_t start;
  if (p.size() >= 3 && p[1] == L':' && p[2] == L'\\' &&
      ((p[0] >= L'A' && p[0] <= L'Z') || (p[0] >= L'a' && p[0] <= L'z'))) {
    start = 3;
  } else if (p.size() >= 2 && p[0] == L'\\' && p[1] == L'\\') {
    // For a share: server == 2 means an empty server name ("\\\x"), which is refused.
    size_t server = p.find(L'\\', 2);
    if (server == std::wstring::npos || server == 2) return out;
    size_t share = p.find(L'\\', server + 1);
    if (share == std::wstring::npos) {
      // "\\srv\" has no share name and gives nothing. "\\srv\share" gives only {"\\srv\share\"}.
      if (server + 1 == p.size()) return out;
      return {p + L"\\"};
    }
    if (share == server + 1) return out;
    start = share + 1;
  } else {
    return out;
  }
  out.push_back(p.substr(0, start));
  size_t i = start;
  while (i < p.size()) {
    size_t end = p.find(L'\\', i);
    if (end == std::wstring::npos) end = p.size();
    // "C:\a\\b" gives an empty list, and Open then fails. Open strips trailing separators first,
    // so "C:\a\" does not reach this.
    if (end == i) return {};  // an empty component
    out.push_back(p.substr(0, end));
    i = end + 1;
  }
  return out;
}

// Case-insensitive ordinal comparison (the TRUE argument), with the lengths checked first.
// Example: "C:\Data" matches "c:\data".
bool SameWide(const std::wstring& a, const std::wstring& b) {
  return a.size() == b.size() &&
         CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// Wide file name of the handle's final path, for the rename structure.
bool Rename(HANDLE file, const std::wstring& target) {
  // FILE_RENAME_INFO ends in a variable-length name, so the buffer holds the structure plus the
  // target and a terminator. RootDirectory is null, so target must be a full path.
  std::vector<char> buffer(sizeof(FILE_RENAME_INFO) + (target.size() + 1) * sizeof(wchar_t));
  FILE_RENAME_INFO* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->ReplaceIfExists = TRUE;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
  memcpy(info->FileName, target.c_str(), target.size() * sizeof(wchar_t));
  return SetFileInformationByHandle(file, FileRenameInfo, info,
                                    static_cast<DWORD>(buffer.size())) != FALSE;
}

bool DeleteByHandle(HANDLE file) {
  // Marks the file to be deleted when its last handle closes. The handle needs DELETE access.
  FILE_DISPOSITION_INFO disposition = {TRUE};
  return SetFileInformationByHandle(file, FileDispositionInfo, &disposition,
                                    sizeof(disposition)) != FALSE;
}

bool TokenUserSid(std::vector<BYTE>* sid) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  ScopedHandle owned(token);
  DWORD size = 0;
  // The first call only learns the needed size; a size of 0 means the token could not be read.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  if (size == 0) return false;
  std::vector<BYTE> buffer(size);
  if (!GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) return false;
  PSID user = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
  // The SID is copied out because it points into the local buffer.
  sid->assign(static_cast<BYTE*>(user), static_cast<BYTE*>(user) + GetLengthSid(user));
  return true;
}

bool IsWellKnown(PSID sid, WELL_KNOWN_SID_TYPE type) {
  BYTE buffer[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof(buffer);
  return CreateWellKnownSid(type, nullptr, buffer, &size) && EqualSid(sid, buffer);
}

}  // namespace

bool IsLinkEntry(const std::string& path) {
  std::wstring w = WidePath(path);
  if (w.empty()) return false;
  // The name check comes first, for systems whose handle shows the target. Full sharing lets the
  // handle open even while others hold the entry.
  if (NameShowsLink(w)) return true;
  ScopedFileHandle h(OpenEntry(w, FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE));
  DWORD a = 0;
  return h && HandleAttributes(h.get(), &a) && (a & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

int HeldFolder::Append(const std::wstring& p, bool create, DWORD access) {
  // The first component is the drive or share root: it has no name to create or check, so only its
  // handle is checked.
  const bool root = chain_.empty();
  if (!root) {
    DWORD a = GetFileAttributesW(p.c_str());
    if (a == INVALID_FILE_ATTRIBUTES) {
      DWORD error = GetLastError();
      // Any error other than "not found" (access denied, for example) fails rather than trying to
      // create.
      if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) return kFolderFailed;
      if (!create) return kFolderMissing;
      // ERROR_ALREADY_EXISTS is accepted because another process may make the folder between the
      // look and the create; the checks below then apply to it.
      if (!CreateDirectoryW(p.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        return kFolderFailed;
      a = GetFileAttributesW(p.c_str());
      if (a == INVALID_FILE_ATTRIBUTES) return kFolderFailed;
    }
    if (a & FILE_ATTRIBUTE_REPARSE_POINT) return kFolderLink;
    if (!(a & FILE_ATTRIBUTE_DIRECTORY)) return kFolderNotAFolder;
  }
  ScopedFileHandle h(OpenEntry(p, kHoldAccess | access, kHoldShare));
  // On any failure the handle goes out of scope and chain_ is left as it was.
  if (!h) return kFolderFailed;
  DWORD a = 0;
  if (!HandleAttributes(h.get(), &a)) return kFolderFailed;
  if (a & FILE_ATTRIBUTE_REPARSE_POINT) return kFolderLink;
  if (!(a & FILE_ATTRIBUTE_DIRECTORY)) return kFolderNotAFolder;
  // A link put in place between the look at the name and the open (the
  // handle of a system that opens the target would not show it).
  if (!root && NameShowsLink(p)) return kFolderLink;
  chain_.emplace_back(p, std::move(h));
  return kFolderOk;
}

int HeldFolder::Open(const std::string& path, bool create, DWORD access) {
  refused_.clear();
  std::wstring w = WidePath(path);
  while (w.size() > 3 && w.back() == L'\\') w.pop_back();
  std::vector<std::wstring> prefixes = Prefixes(w);
  if (prefixes.empty()) {
    Close();
    refused_ = path;
    return kFolderFailed;
  }
  size_t keep = 0;
  // Folders already held are kept. Example: holding "C:\a\b" and opening "C:\a\c" keeps "C:\" and
  // "C:\a" (keep = 2) and appends only "C:\a\c".
  while (keep < chain_.size() && keep < prefixes.size() &&
         SameWide(chain_[keep].first, prefixes[keep])) {
    ++keep;
  }
  // The folder itself is opened again when it is held with other rights.
  if (keep == prefixes.size()) {
    // When the chain goes deeper than the requested folder, that folder was opened with no extra
    // rights, so held is 0. Example: holding "C:\a" with 0 and asking for READ_CONTROL reopens
    // "C:\a".
    DWORD held = keep == chain_.size() ? lastAccess_ : 0;
    if (held != access) --keep;
  }
  chain_.resize(keep);
  for (size_t i = keep; i < prefixes.size(); ++i) {
    // Only the last component gets `access`; the folders above get only what holding needs.
    int r = Append(prefixes[i], create, i + 1 == prefixes.size() ? access : 0);
    if (r != kFolderOk) {
      // refused_ is set before Close, and Close leaves it, so the caller can still read it.
      refused_ = utils::WideToUtf8(prefixes[i]);
      Close();
      return r;
    }
  }
  lastAccess_ = access;
  path_ = utils::WideToUtf8(prefixes.back());
  while (path_.size() > 3 && path_.back() == '\\') path_.pop_back();
  return kFolderOk;
}

int HeldFolder::Enter(const std::string& name) {
  refused_.clear();
  if (chain_.empty() || name.empty()) return kFolderFailed;
  std::string child = Child(name);
  std::wstring w = WidePath(child);
  // A link at the child's name is deleted as a link and then made anew as a real folder by Append.
  if (IsLinkEntry(child) && !RemoveLinkEntry(child)) {
    refused_ = child;
    return kFolderLink;
  }
  // Append adds to chain_ only on success, so a failure leaves the held folder as it was.
  int r = Append(w, true, 0);
  if (r != kFolderOk) {
    refused_ = child;
    return r;
  }
  // The child holds no extra rights, so a later Open of the same path with `access` opens it
  // again.
  lastAccess_ = 0;
  path_ = child;
  return kFolderOk;
}

void HeldFolder::Close() {
  // The deepest first, as they were opened from the top.
  while (!chain_.empty()) chain_.pop_back();
  path_.clear();
  lastAccess_ = 0;
}

bool RemoveLinkEntry(const std::string& path) {
  std::wstring w = WidePath(path);
  if (w.empty()) return false;
  // DELETE access is needed to delete by handle, and full sharing lets it open even while others
  // hold the entry.
  ScopedFileHandle h(OpenEntry(w, DELETE | FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE));
  DWORD a = 0;
  // Only a handle on the link itself may be deleted: one on its target
  // would take the target away.
  if (!h || !HandleAttributes(h.get(), &a) || !(a & FILE_ATTRIBUTE_REPARSE_POINT)) return false;
  return DeleteByHandle(h.get());
}

ScopedFileHandle CreateNewIn(const HeldFolder& folder, const std::string& name, DWORD access,
                             DWORD share) {
  if (!folder.is_open()) return ScopedFileHandle();
  std::wstring w = WidePath(folder.Child(name));
  // CREATE_NEW fails on any existing entry, and together with FILE_FLAG_OPEN_REPARSE_POINT no link
  // at the name is followed.
  return ScopedFileHandle(CreateFileW(w.c_str(), access, share, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                                      nullptr));
}

ScopedFileHandle OpenExistingIn(const HeldFolder& folder, const std::string& name, DWORD access,
                                DWORD share) {
  if (!folder.is_open()) return ScopedFileHandle();
  std::wstring w = WidePath(folder.Child(name));
  // The name is checked before and after the open, and the handle in between. FILE_READ_ATTRIBUTES
  // is added so the handle's attributes can be read.
  if (NameShowsLink(w)) return ScopedFileHandle();
  ScopedFileHandle h(CreateFileW(w.c_str(), access | FILE_READ_ATTRIBUTES, share, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  DWORD a = 0;
  if (!h || !HandleAttributes(h.get(), &a) ||
      (a & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0 || NameShowsLink(w)) {
    return ScopedFileHandle();
  }
  return h;
}

bool MoveOpenFileInto(HANDLE file, const HeldFolder& folder, const std::string& name) {
  if (!folder.is_open()) return false;
  std::wstring target = WidePath(folder.Child(name));
  DWORD a = GetFileAttributesW(target.c_str());
  // A folder at the target name gives ERROR_ACCESS_DENIED without trying the rename.
  if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  return Rename(file, target);
}

bool CopyInto(HANDLE source, const HeldFolder& folder, const std::string& name) {
  // The counter is shared by all calls and incremented atomically, so threads of one process make
  // different names. Example: process 0x1A4, counter 3 gives "x.dll.000001a40003.new".
  static LONG counter = 0;
  ScopedFileHandle temp;
  // CREATE_NEW fails when a name is taken, so up to 8 names are tried.
  for (int attempt = 0; attempt < 8 && !temp; ++attempt) {
    std::string tempName = utils::FormatString("%s.%08lx%04lx.new", name.c_str(),
                                               GetCurrentProcessId(),
                                               InterlockedIncrement(&counter) & 0xFFFF);
    // Share mode 0 keeps every other opener out of the copy, and DELETE is needed to rename or
    // delete it by handle.
    temp = CreateNewIn(folder, tempName, GENERIC_WRITE | DELETE, 0);
  }
  if (!temp) return false;
  LARGE_INTEGER zero = {};
  // The source is rewound, so the copy starts at byte 0 whatever its position was.
  bool ok = SetFilePointerEx(source, zero, nullptr, FILE_BEGIN) != FALSE;
  std::vector<char> buffer(1 << 20);
  while (ok) {
    DWORD got = 0;
    if (!ReadFile(source, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
      ok = false;
      break;
    }
    // A successful read of 0 bytes is the end of the file.
    if (got == 0) break;
    DWORD put = 0;
    ok = WriteFile(temp.get(), buffer.data(), got, &put, nullptr) && put == got;
  }
  // The data is flushed before the rename, so the target name appears only after every byte has
  // been written.
  ok = ok && FlushFileBuffers(temp.get()) && MoveOpenFileInto(temp.get(), folder, name);
  if (!ok) {
    // The error is saved so the caller sees the code of the step that failed, not that of the
    // delete.
    DWORD error = GetLastError();
    DeleteByHandle(temp.get());
    SetLastError(error);
  }
  return ok;
}

bool HasTrustedOwner(HANDLE handle) {
  PSID owner = nullptr;  // points into the descriptor
  ScopedLocalMem<PSECURITY_DESCRIPTOR> descriptor;
  if (GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                      nullptr, descriptor.put()) != ERROR_SUCCESS ||
      !owner) {
    return false;
  }
  // Owners accepted are Administrators, SYSTEM, or, below, the user of this process's token.
  if (IsWellKnown(owner, WinBuiltinAdministratorsSid) || IsWellKnown(owner, WinLocalSystemSid))
    return true;
  std::vector<BYTE> user;
  return TokenUserSid(&user) && EqualSid(owner, user.data());
}

int OpenAdminFolder(const std::string& path, HeldFolder* folder) {
  std::wstring w = WidePath(path);
  while (w.size() > 3 && w.back() == L'\\') w.pop_back();
  // The path is split at its last separator: "C:\ProgramData\X" opens "C:\ProgramData" with plain
  // creation, then makes "X" itself. A root such as "C:\" fails here.
  size_t cut = w.rfind(L'\\');
  if (cut == std::wstring::npos || cut + 1 >= w.size()) return kFolderFailed;
  int r = folder->Open(utils::WideToUtf8(w.substr(0, cut)), true);
  if (r != kFolderOk) return r;
  ScopedLocalMem<PSECURITY_DESCRIPTOR> descriptor;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kAdminOnlySddl, SDDL_REVISION_1,
                                                            descriptor.put(), nullptr)) {
    folder->Close();
    return kFolderFailed;
  }
  SECURITY_ATTRIBUTES attributes = {sizeof(attributes), descriptor.get(), FALSE};
  // The protected access list applies only to a newly made folder. An existing one is accepted
  // here and then checked by owner.
  if (!CreateDirectoryW(w.c_str(), &attributes) && GetLastError() != ERROR_ALREADY_EXISTS) {
    folder->refused_ = path;
    folder->Close();
    return kFolderFailed;
  }
  // The folder must exist by now. READ_CONTROL reads its owner and WRITE_DAC rewrites its access
  // list.
  r = folder->Append(w, false, READ_CONTROL | WRITE_DAC);
  if (r == kFolderOk && !HasTrustedOwner(folder->handle())) r = kFolderForeignOwner;
  if (r != kFolderOk) {
    folder->refused_ = path;
    folder->Close();
    return r;
  }
  // This lets a later Open of the same path with these rights keep the handle.
  folder->lastAccess_ = READ_CONTROL | WRITE_DAC;
  folder->path_ = utils::WideToUtf8(w);
  // An existing folder gets the access list again (one made by an older
  // build, or changed since): what lies below is only ours to change.
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  if (GetSecurityDescriptorDacl(descriptor.get(), &present, &dacl, &defaulted) && present) {
    // Writes the protected list again, which drops entries that were inherited or added later.
    SetSecurityInfo(folder->handle(), SE_FILE_OBJECT,
                    DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                    nullptr, dacl, nullptr);
  }
  return kFolderOk;
}

bool GrantEveryoneOnHeld(const HeldFolder& folder) {
  HANDLE h = folder.handle();
  if (h == INVALID_HANDLE_VALUE || !HasTrustedOwner(h)) return false;
  PACL oldAcl = nullptr;  // points into the descriptor
  ScopedLocalMem<PSECURITY_DESCRIPTOR> descriptor;
  if (GetSecurityInfo(h, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &oldAcl,
                      nullptr, descriptor.put()) != ERROR_SUCCESS) {
    return false;
  }
  BYTE everyone[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof(everyone);
  if (!CreateWellKnownSid(WinWorldSid, nullptr, everyone, &size)) return false;
  EXPLICIT_ACCESSW entry;
  ZeroMemory(&entry, sizeof(entry));
  entry.grfAccessPermissions = FILE_ALL_ACCESS;
  // SET_ACCESS replaces any entries Everyone already had and merges the new entry with the old
  // list. Inheritance carries it to the subfolders and files below.
  entry.grfAccessMode = SET_ACCESS;
  entry.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
  BuildTrusteeWithSidW(&entry.Trustee, everyone);
  ScopedLocalMem<PACL> newAcl;
  if (SetEntriesInAclW(1, &entry, oldAcl, newAcl.put()) != ERROR_SUCCESS) return false;
  return SetSecurityInfo(h, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                         newAcl.get(), nullptr) == ERROR_SUCCESS;
}

}  // namespace sys
}  // namespace tessar
