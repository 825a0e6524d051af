// Pure path text helpers (no Win32): normalisation, joining, name and
// directory parts. Paths are UTF-8; both separators are understood and the
// normalised form uses '/'. Compiled natively for fuzzing: keep <windows.h>
// out of path.h and path.cpp.
#pragma once

#include <initializer_list>
#include <string>

namespace tessar {
namespace sys {

// Buffer size (bytes, terminator included) of every fixed path buffer.
constexpr unsigned kPathBufferSize = 264;

// Copies source into out (size bytes), turning '\' into '/', dropping doubled
// separators and "./" segments, and removing "<segment>/../" (a ".." above the
// first segment removes everything before it, drive included). A "." or ".."
// at the very end, or "../" at the very start, stays.
// Returns the result's length without terminator; 0 when source or out is
// NULL or size is 0. When size < strlen(source) + 1 returns strlen(source) + 1
// and leaves out untouched, so a result >= size means "too small".
unsigned NormalizePath(unsigned size, const char* source, char* out);

// Joins the non-NULL parts with one '/' between them and normalises the
// result. Empty when parts is NULL or count is 0 (or memory runs out).
std::string JoinPath(const char* const* parts, unsigned count);
std::string JoinPath(std::initializer_list<const char*> parts);

// Text after the last '\' or '/'; empty when there is none or path is NULL.
std::string FileNameOf(const char* path);
inline std::string FileNameOf(const std::string& path) { return FileNameOf(path.c_str()); }

// Text before the last '\' or '/'; empty when there is none or path is NULL.
std::string DirectoryOf(const char* path);
inline std::string DirectoryOf(const std::string& path) { return DirectoryOf(path.c_str()); }

}  // namespace sys
}  // namespace tessar
