// The folder an installation goes to when nobody chose one: the registered
// install location of an earlier installation (through the folder rule),
// else the program files folder followed by TollivoManager. The install
// dialog starts with it; the unattended install uses it for "-silent".
#pragma once

#include <string>

namespace halcyte {

// May be relative ("TollivoManager") when the registered location is empty,
// or when the program files folder cannot be found.
std::wstring DefaultInstallFolder();

}  // namespace halcyte
