// Folders and files below the machine-wide application data folder that the
// elevated installer writes (its log, the crash reporter's dumps).
//
// On Windows every user may create folders in ProgramData, so a folder of
// ours there may have been made first by someone else, or be a link to a
// place of their choosing. A folder is used only when it is a plain folder
// (not a link, no link on the way to it), owned by the administrators, the
// system or the user running this process, and writable by no one else;
// one that is missing is created with exactly that access (administrators
// and the system, protected from inheritance). A file inside is used only
// when it is a plain file with one name, owned the same way.
//
// Each check is made on a handle opened without following a final link, and
// the handle's own path (GetFinalPathNameByHandleW) must be the path that
// was asked for: a link anywhere on the way shows up as a different path.
#pragma once

#include <windows.h>

#include <string>

namespace tessar {
namespace sys {

enum class FolderTrust {
  kTrusted = 0,
  kMissing,       // does not exist and could not be created
  kLink,          // a link, or the path leads somewhere else
  kNotFolder,     // a file where a folder was expected (or the reverse)
  kForeignOwner,  // owned by someone who is not an administrator
  kLooseAccess,   // someone besides the administrators and the system may write it
  kUnreadable,    // its owner or access list cannot be read
};

// A short ASCII text for log lines ("a link", "owned by another user", ...).
const char* FolderTrustText(FolderTrust trust);

// Judges an owner and an access list (no file system access): the owner
// must be the administrators (S-1-5-32-544), the system (S-1-5-18) or
// `self` (the user this process runs as; may be null); every allow entry
// that applies to the object itself and grants any kind of write, delete or
// change of access must name one of those. A null access list is loose.
// `checkAccess` false judges the owner only.
FolderTrust JudgeSecurity(PSID owner, PACL dacl, PSID self, bool checkAccess);

// Checks an open handle: not a reparse point, a folder or a file as
// `wantFolder` says, a file with exactly one name, its final path equal to
// `expected` (a Win32 path, compared without case), owner and access as in
// JudgeSecurity (the access list only for folders: a file inherits the
// folder's). The handle needs READ_CONTROL.
FolderTrust CheckHandle(HANDLE handle, const std::wstring& expected, bool wantFolder);

// Creates `path` (a Win32 path) admin-only when missing, else checks it.
// Its parent must exist.
FolderTrust EnsureAdminFolder(const std::wstring& path);

// <common application data>\<productFolder>\<sub>, each folder below the
// common application data folder made or checked with EnsureAdminFolder.
// Empty when any is not trusted; `why` then names the folder and the reason.
std::string AdminDataFolder(const char* productFolder, const char* sub, std::string* why);

// The final path of an existing folder ("C:\ProgramData"), without the
// "\\?\" prefix; empty on failure.
std::wstring FinalFolderPath(const std::wstring& path);

// Opens `path` (UTF-8; '/' or '\\' separators) for appending without
// following a link, creating it when missing (it inherits its folder's
// access); the handle must pass CheckHandle against the folder's final path
// and the file's name, so a link as the file or a second name of another
// file is refused. INVALID_HANDLE_VALUE otherwise.
HANDLE OpenFileForAppendNoLink(const std::string& path);

}  // namespace sys
}  // namespace tessar
