// Small helpers over the Windows shell shared by the installers and the
// install dialog: known folders, shortcut files, a file copy with retries,
// fresh GUID texts and PNG resources of the executable. Failures are
// reported through the result only; nothing here logs or throws (except
// the thread abort from CopyFileRetry's alertable sleep on a worker).
#pragma once

#include <windows.h>

#include <string>

namespace halcyte {

// Known folder indexes for GetKnownFolder.
enum KnownFolder : int {
  kFolderDesktop = 0,        // CSIDL_DESKTOP
  kFolderStartMenu = 1,      // CSIDL_STARTMENU
  kFolderDocuments = 2,      // CSIDL_PERSONAL
  kFolderAppData = 3,        // CSIDL_APPDATA
  kFolderCommonAppData = 4,  // CSIDL_COMMON_APPDATA
  kFolderWindows = 5,        // CSIDL_WINDOWS
  kFolderProgramFiles = 6,   // CSIDL_PROGRAM_FILES
};

// The folder's path without a trailing backslash added: for the desktop and
// the Start menu where they are now (redirected or not), for the others
// their default place. False, `path` unchanged, on failure or for an index
// outside 0..6.
bool GetKnownFolder(std::wstring& path, int index);

// Writes a shell link at linkPath (whose folder must exist) that starts
// target with arguments in workingDir, with the description as its tip.
// Initialises COM on the calling thread for the call.
bool CreateShortcut(const std::wstring& target, const std::wstring& arguments,
                    const std::wstring& workingDir, const std::wstring& linkPath,
                    const std::wstring& description);

// Shows the system folder browser ("选择安装路径", file-system folders only)
// owned by `owner` (may be null) and waits for the user. Returns the chosen
// folder as the shell gives it (some shells add a trailing backslash), or
// empty when the user cancelled or picked something that is not a
// file-system folder. Initialises COM on the calling thread for the call.
std::wstring BrowseForFolder(HWND owner);

// Copies source over destination, up to three attempts one second apart
// (alertable sleeps, also after the last failure: about three seconds for
// a locked destination).
bool CopyFileRetry(const char* source, const char* destination);
inline bool CopyFileRetry(const std::string& source, const std::string& destination) {
  return CopyFileRetry(source.c_str(), destination.c_str());
}

// A new random GUID as 36 lowercase characters 8-4-4-4-12, no braces.
// False, `text` unchanged, when no GUID could be made.
bool NewGuidString(std::string& text);

// The bytes of the executable's resource `name` of type "PNG" (for example
// L"RES\\LOGO"). The data belongs to the module and is never freed. False
// when the resource is missing, empty or cannot be loaded.
bool LoadPngResource(const wchar_t* name, const void*& data, DWORD& size);

}  // namespace halcyte
