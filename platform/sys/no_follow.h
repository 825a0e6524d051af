// Working in folders an ordinary user can write, as administrator, without
// following links and without looking a name up twice.
//
// A HeldFolder opens a folder and every folder above it, from the root down,
// refusing any component that is a symbolic link or junction, and keeps them
// all open without delete sharing while the caller works below: none of
// them can be renamed, removed or replaced by a link meanwhile. Files are
// then only made new (CREATE_NEW never follows a link) and moved in by
// handle (a rename replaces a link of the target's name as the link itself,
// never its target).
//
// A link is recognised twice: by the entry's own attributes (the name), and
// by a handle opened on the entry itself (FILE_FLAG_OPEN_REPARSE_POINT). The
// handle is the system's answer; the name check is kept as well because
// Wine opens the link's target even when asked for the link and reports
// links only by name.
//
// Paths are UTF-8 with '\' or '/' separators; a drive path ("C:\a") or a
// share ("\\server\share\a"). Nothing here logs.
#pragma once

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/sys/scoped_handle.h"

namespace tessar {
namespace sys {

enum FolderResult {
  kFolderOk = 0,
  kFolderLink = 1,          // a component is a link (or could not be told apart from one)
  kFolderMissing = 2,       // a component does not exist (and was not to be made)
  kFolderNotAFolder = 3,    // a component is a file
  kFolderForeignOwner = 4,  // owned by neither administrators, SYSTEM nor this user
  kFolderFailed = 5,        // any other failure (bad path, access, sharing)
};

// True when the entry `path` names (not what it leads to) is a link.
bool IsLinkEntry(const std::string& path);

class HeldFolder {
 public:
  HeldFolder() = default;
  HeldFolder(const HeldFolder&) = delete;
  HeldFolder& operator=(const HeldFolder&) = delete;

  // Opens path and every folder above it without following links and holds
  // them (read and write sharing only). With `create`, missing folders are
  // made (plain CreateDirectoryW: they inherit their access list). Folders
  // already held for a path with the same beginning stay open. The last
  // component is opened with `access` besides what holding needs (for
  // example READ_CONTROL | WRITE_DAC). On failure nothing stays held and
  // refused() names the component that failed.
  int Open(const std::string& path, bool create, DWORD access = 0);
  // Makes `name` inside the held folder a real folder and holds it too (the
  // folder is then the child): a missing one is made, a link is removed as
  // a link and made anew (kFolderLink when it cannot be removed as a link),
  // a file of that name gives kFolderNotAFolder. On failure the folder
  // stays as it was and refused() names the child.
  int Enter(const std::string& name);
  void Close();

  bool is_open() const { return !chain_.empty(); }
  // The folder, '\' separators, no trailing separator.
  const std::string& path() const { return path_; }
  HANDLE handle() const { return chain_.empty() ? INVALID_HANDLE_VALUE : chain_.back().second.get(); }
  const std::string& refused() const { return refused_; }
  // path() + "\" + name.
  std::string Child(const std::string& name) const { return path_ + "\\" + name; }

 private:
  friend int OpenAdminFolder(const std::string& path, HeldFolder* folder);
  // Opens one more component below the held ones and appends it.
  int Append(const std::wstring& path, bool create, DWORD access);

  // One component, open, with the text of the path up to it.
  std::vector<std::pair<std::wstring, ScopedFileHandle>> chain_;
  std::string path_;
  std::string refused_;
  DWORD lastAccess_ = 0;
};

// Removes a link as the link: only when a handle opened on the entry itself
// shows a link (the system then deletes the link, never its target). False
// when the entry is not a link or only its target can be opened (Wine).
bool RemoveLinkEntry(const std::string& path);

// A new file `name` in the held folder (CREATE_NEW: any existing entry, a
// link included, makes it fail). Invalid on failure.
ScopedFileHandle CreateNewIn(const HeldFolder& folder, const std::string& name, DWORD access,
                             DWORD share);

// Opens an existing file in the held folder for reading without following a
// link; invalid when it is missing, a folder or a link.
ScopedFileHandle OpenExistingIn(const HeldFolder& folder, const std::string& name, DWORD access,
                                DWORD share);

// Moves an open file (opened with DELETE access) to `name` in the held
// folder, replacing a file of that name; a link of that name is replaced as
// the link (its target stays as it was), a folder is not replaced. Fails with
// ERROR_NOT_SAME_DEVICE across volumes. The handle stays open.
bool MoveOpenFileInto(HANDLE file, const HeldFolder& folder, const std::string& name);

// Puts a copy of the open file `source` (opened for synchronous reads, read
// from its start) at `name` in
// the held folder: written into a new file of its own beside the target,
// opened without any sharing, and moved over the name by handle, so the name
// never holds a part and nobody else can write the copy before it is in
// place. False (and no temporary left) on failure.
bool CopyInto(HANDLE source, const HeldFolder& folder, const std::string& name);

// Opens (making it when missing) a folder that only administrators and SYSTEM
// may change, holding it and the folders above it. A new folder gets an
// explicit, protected access list (Administrators and SYSTEM full control,
// inherited); an existing one must not be a link and must be owned by
// Administrators, SYSTEM or this process's user (kFolderForeignOwner
// otherwise), and then gets that access list again.
int OpenAdminFolder(const std::string& path, HeldFolder* folder);

// True when the held folder's owner is Administrators, SYSTEM or this
// process's user (the handle needs READ_CONTROL).
bool HasTrustedOwner(HANDLE handle);

// Grants Everyone full access, inherited by subfolders and files, on the
// held folder's own handle (opened with READ_CONTROL | WRITE_DAC), after
// checking its owner as HasTrustedOwner does. False when the owner is
// someone else or the access list cannot be read, merged or written.
bool GrantEveryoneOnHeld(const HeldFolder& folder);

}  // namespace sys
}  // namespace tessar
