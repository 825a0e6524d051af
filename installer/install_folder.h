// Where an installation goes: the folder rule applied to a chosen or
// registered folder, and the folder used when nobody chose one. The install
// dialog starts with the default; the unattended install uses it for
// "-silent".
#pragma once

#include <string>

namespace halcyte {

// A registered or chosen folder P becomes the install folder: P itself when
// its last component is TollivoManager (any case), else P + "\" +
// TollivoManager (no separator after an empty P or one ending in "\").
// Pure text: no Windows calls, so the rule is also tested natively.
std::wstring ApplyFolderRule(const std::wstring& path);

// The registered install location of an earlier installation (through the
// folder rule), else the program files folder followed by TollivoManager.
// May be relative ("TollivoManager") when the registered location is empty,
// or when the program files folder cannot be found.
std::wstring DefaultInstallFolder();

}  // namespace halcyte
