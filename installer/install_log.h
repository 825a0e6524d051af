// The installers' warning lines. They carry a fixed source tag
// ("installer\client_installer", ...) instead of the compiler's file name,
// so a line reads the same whatever the build machine's paths.
#pragma once

#include <string>

namespace halcyte {

// One warning-level record: "[Warning]: <text> <source> <line>".
void InstallLogWarning(const char* source, int line, const std::string& text);

}  // namespace halcyte
