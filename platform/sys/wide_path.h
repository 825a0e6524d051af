// Internal to the file helpers: UTF-8 <-> UTF-16 conversion of paths into and
// out of the fixed 264-unit buffers the file helpers use.
#pragma once

#include <windows.h>

#include <string>

#include "platform/sys/path.h"

namespace tessar {
namespace sys {

using WidePathBuffer = wchar_t[kPathBufferSize];

// False for NULL, for text that is not valid UTF-8 and for text that does
// not fit (terminator included).
bool ToWidePath(const char* path, WidePathBuffer& out);

// False for text that is not valid UTF-16.
bool FromWidePath(const wchar_t* path, std::string& out);

}  // namespace sys
}  // namespace tessar
