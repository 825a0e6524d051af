/*
 * Decides whether a folder read from the registry may have files removed below it, or may serve as
 * the game library, and whether a path is the installer's own uninstaller copy. Each path is first
 * turned into its canonical wide form and kept only if it starts with a drive letter. It is then
 * compared with the shell's folders, ignoring case, by whole components. QuerySystemFolders asks
 * the shell for those folders once, and the caller passes the result to each check. The disk is
 * read only for link attributes and the drive type, and only as the last step.
 */
#include "installer/trusted_paths.h"

#include <windows.h>
#include <shlobj.h>

#include "installer/folder_path.h"
#include "platform/sys/no_follow.h"
#include "platform/utils/text.h"

namespace halcyte {
namespace {

using tessar::utils::Utf8ToWide;
using tessar::utils::WideToUtf8;

// Compares exactly `length` units of each string, so callers check sizes first to keep both
// strings at least that long.
bool SameText(const wchar_t* a, const wchar_t* b, size_t length) {
  return SameFolderText(std::wstring(a, length), std::wstring(b, length));
}

// The canonical form of a folder on a drive (installer/folder_path.h): '\'
// separators, no trailing separator, short names spelled out. Empty for
// anything else: a share, a drive root, a relative path, a name that breaks
// the folder rules.
std::wstring LongCanonical(const std::string& path) {
  std::wstring p = CanonicalFolderW(Utf8ToWide(path));
  // Only results that start with a drive letter and colon survive; the checks below treat a result
  // of two units or fewer as a drive root.
  if (p.size() < 2 || p[1] != L':') return std::wstring();
  return p;
}

bool SamePath(const std::wstring& a, const std::wstring& b) {
  // An empty path equals nothing, so a system folder the shell could not report never matches.
  return !a.empty() && a.size() == b.size() && SameText(a.c_str(), b.c_str(), a.size());
}

// child lies strictly below parent.
bool IsBelow(const std::wstring& child, const std::wstring& parent) {
  // The separator test keeps prefixes to whole components: "C:\Games" is not below "C:\Game"
  // because the unit after the prefix is 's', while "C:\Game\x" is below it.
  return !parent.empty() && child.size() > parent.size() && child[parent.size()] == L'\\' &&
         SameText(child.c_str(), parent.c_str(), parent.size());
}

bool IsSameOrBelow(const std::wstring& child, const std::wstring& parent) {
  return SamePath(child, parent) || IsBelow(child, parent);
}

// Any existing component from the drive down is a symbolic link or junction
// (by its name and by a handle on the entry itself).
bool HasLinkOnTheWay(const std::wstring& p) {
  // Tests each prefix that ends at a separator, then the whole path. For "C:\Games\lib" it tests
  // "C:\Games" and then "C:\Games\lib"; the drive root itself is never tested.
  for (size_t end = 3; end <= p.size(); ++end) {
    if (end != p.size() && p[end] != L'\\') continue;
    if (tessar::sys::IsLinkEntry(WideToUtf8(p.substr(0, end)))) return true;
  }
  return false;
}

// Entries that are empty or not on a drive are dropped rather than compared.
std::vector<std::wstring> Canonicals(const std::vector<std::string>& folders) {
  std::vector<std::wstring> out;
  for (const std::string& f : folders) {
    std::wstring c = LongCanonical(f);
    if (!c.empty()) out.push_back(c);
  }
  return out;
}

// The folder is, or holds, one of the system's folders (a drive root holds
// them all).
bool CoversSystemFolder(const std::wstring& p, const SystemFolders& system) {
  // A drive root, or anything of two units or fewer, holds every system folder.
  if (p.size() <= 2) return true;
  std::vector<std::string> all = system.programFiles;
  all.insert(all.end(), system.shellFolders.begin(), system.shellFolders.end());
  all.push_back(system.windows);
  all.push_back(system.profile);
  all.push_back(system.profilesRoot);
  // The test runs the other way round: p = "C:\Users" is refused because the profile
  // "C:\Users\name" lies below it.
  for (const std::wstring& folder : Canonicals(all)) {
    if (IsSameOrBelow(folder, p)) return true;
  }
  return false;
}

std::string ShellFolder(int csidl) {
  wchar_t path[MAX_PATH];
  // SHGetFolderPathW writes into a MAX_PATH buffer; a failed query yields an empty string, which
  // later comparisons ignore.
  if (FAILED(SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path))) return {};
  std::wstring c = LongCanonical(WideToUtf8(path));
  return c.empty() ? std::string() : WideToUtf8(c);
}

}  // namespace

SystemFolders QuerySystemFolders() {
  SystemFolders s;
  s.windows = ShellFolder(CSIDL_WINDOWS);
  s.profile = ShellFolder(CSIDL_PROFILE);
  // The profiles root is the profile's parent: "C:\Users\name" gives "C:\Users". With cut > 2, a
  // profile sitting directly on a drive ("C:\name", cut 2) leaves it empty instead of making it
  // "C:".
  size_t cut = s.profile.rfind('\\');
  if (cut != std::string::npos && cut > 2) s.profilesRoot = s.profile.substr(0, cut);
  for (int csidl : {CSIDL_PROGRAM_FILES, CSIDL_PROGRAM_FILESX86, CSIDL_PROGRAM_FILES_COMMON,
                    CSIDL_PROGRAM_FILES_COMMONX86}) {
    std::string f = ShellFolder(csidl);
    if (!f.empty()) s.programFiles.push_back(f);
  }
  for (int csidl : {CSIDL_DESKTOPDIRECTORY,
                    CSIDL_PERSONAL,
                    CSIDL_STARTMENU,
                    CSIDL_PROGRAMS,
                    CSIDL_STARTUP,
                    CSIDL_APPDATA,
                    CSIDL_LOCAL_APPDATA,
                    CSIDL_FAVORITES,
                    CSIDL_MYMUSIC,
                    CSIDL_MYPICTURES,
                    CSIDL_MYVIDEO,
                    CSIDL_TEMPLATES,
                    CSIDL_COMMON_APPDATA,
                    CSIDL_COMMON_DESKTOPDIRECTORY,
                    CSIDL_COMMON_DOCUMENTS,
                    CSIDL_COMMON_STARTMENU,
                    CSIDL_COMMON_PROGRAMS,
                    CSIDL_COMMON_STARTUP,
                    CSIDL_SYSTEM,
                    CSIDL_SYSTEMX86,
                    CSIDL_FONTS}) {
    std::string f = ShellFolder(csidl);
    if (!f.empty()) s.shellFolders.push_back(f);
  }
  return s;
}

bool IsOwnUninstallerPath(const std::string& program, const std::string& windows) {
  std::wstring w = LongCanonical(windows);
  std::wstring p = Utf8ToWide(program);
  // An unknown Windows folder, or a drive root, accepts no uninstaller path.
  if (w.size() <= 2) return false;
  static const wchar_t kFolder[] = L"\\ClientInstaller\\{";
  static const wchar_t kFile[] = L"}\\installer.exe";
  const size_t folderLength = wcslen(kFolder);
  const size_t fileLength = wcslen(kFile);
  const size_t guidLength = 36;
  // The exact length is checked first. With windows "C:\Windows" (10 units), the path must be 10 +
  // 18 + 36 + 15 = 79 units, which also keeps every compare below inside p. Program is not
  // canonicalized, so '/' separators fail here.
  if (p.size() != w.size() + folderLength + guidLength + fileLength) return false;
  if (!SameText(p.c_str(), w.c_str(), w.size())) return false;
  if (!SameText(p.c_str() + w.size(), kFolder, folderLength)) return false;
  const wchar_t* guid = p.c_str() + w.size() + folderLength;
  for (size_t i = 0; i < guidLength; ++i) {
    wchar_t c = guid[i];
    // Offsets 8, 13, 18 and 23 are the dashes of the 8-4-4-4-12 layout.
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    bool hex = (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F');
    if (dash ? c != L'-' : !hex) return false;
  }
  return SameText(guid + guidLength, kFile, fileLength);
}

bool IsRemovableInstallLocation(const std::string& folder, const SystemFolders& system) {
  std::wstring p = LongCanonical(folder);
  if (p.size() <= 2) return false;  // not a drive path, or a drive root
  std::wstring windows = LongCanonical(system.windows);
  // An unknown Windows folder (empty) refuses nothing here; CoversSystemFolder still applies.
  if (IsSameOrBelow(p, windows)) return false;
  if (CoversSystemFolder(p, system)) return false;
  return !HasLinkOnTheWay(p);
}

bool IsAcceptableLibraryPath(const std::string& folder, const SystemFolders& system) {
  std::wstring p = LongCanonical(folder);
  if (p.size() <= 2) return false;
  // Builds "X:\" from the canonical drive letter, because GetDriveTypeW needs a root. Removable,
  // network and unknown drives are refused.
  wchar_t root[4] = {p[0], L':', L'\\', 0};
  if (GetDriveTypeW(root) != DRIVE_FIXED) return false;
  if (IsSameOrBelow(p, LongCanonical(system.windows))) return false;
  for (const std::wstring& programFiles : Canonicals(system.programFiles)) {
    if (IsSameOrBelow(p, programFiles)) return false;
  }
  std::wstring profiles = LongCanonical(system.profilesRoot);
  // Refuses other users' profiles but not the running user's: "C:\Users\other\Games" fails,
  // "C:\Users\me\Games" passes. The profile folder itself is caught by CoversSystemFolder.
  if (IsBelow(p, profiles) && !IsBelow(p, LongCanonical(system.profile))) return false;
  if (CoversSystemFolder(p, system)) return false;
  return !HasLinkOnTheWay(p);
}

}  // namespace halcyte
