// Text conversion between the library's UTF-8 strings and the UTF-16
// strings of Win32, and printf-style formatting into strings.
//
// All functions are reentrant and keep no state. Conversions fail soft: an
// invalid or unconvertible input, or a failed allocation, gives an empty
// string (callers that must tell "empty" from "failed" check the input).
#pragma once

#include <cstdint>
#include <string>

#if defined(__MINGW32__)
// The formatting goes to the C runtime's own printf (msvcrt), so "%I64d"
// and friends are checked with the Microsoft rules.
#define TESSAR_MS_PRINTF(f, a) __attribute__((format(ms_printf, f, a)))
#else
#define TESSAR_MS_PRINTF(f, a)
#endif

namespace tessar {
namespace utils {

// Buffer size, in wide characters, that FormatWide writes into.
constexpr int kFormatWideUnits = 512;

// Converts UTF-8 to UTF-16. `length` -1 means `text` is NUL-terminated;
// otherwise it counts the units to convert *including* the terminator
// (what the string overloads pass as size() + 1). The result never holds
// the terminator.
std::wstring Utf8ToWide(const char* text, int length = -1);
std::wstring Utf8ToWide(const std::string& text);

// The reverse of Utf8ToWide, same rules.
std::string WideToUtf8(const wchar_t* text, int length = -1);
std::string WideToUtf8(const std::wstring& text);

// Converts NUL-terminated UTF-8 into a caller's fixed buffer of `units`
// wide characters. Text that needs more than units - 1 characters (or does
// not convert) fails and leaves out[0] == 0. This is the "fixed conversion
// buffer" of the registry, access and version helpers.
bool Utf8ToWideBuffer(const char* text, wchar_t* out, int units);

// Converts NUL-terminated UTF-16 into a caller's buffer of `bytes` bytes
// (at most bytes - 1 of text plus the terminator); same failure rules.
bool WideToUtf8Buffer(const wchar_t* text, char* out, int bytes);

// printf into a string. Results below 1024 bytes are formatted without
// touching the heap. A NULL format, an empty result or a formatting error
// gives an empty string.
std::string FormatString(const char* format, ...) TESSAR_MS_PRINTF(1, 2);

// Signed decimal text of `value` ("-1", "4294967296").
std::string Int64ToString(int64_t value);

// swprintf into the caller's buffer of kFormatWideUnits characters. Output
// that does not fit is cut at kFormatWideUnits - 1 characters and the call
// returns false; the buffer is always terminated.
bool FormatWide(wchar_t (&out)[kFormatWideUnits], const wchar_t* format, ...);

}  // namespace utils
}  // namespace tessar
