/*
 * Converts text between UTF-8 and UTF-16 and formats printf-style text. The allocating conversions
 * measure first, convert into a buffer of exactly that size and drop a trailing terminator. The
 * buffer variants write straight into the caller's storage and blank it on failure. FormatString
 * measures before formatting on the stack or the heap.
 */
#include "platform/utils/text.h"

#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <new>

namespace tessar {
namespace utils {

std::wstring Utf8ToWide(const char* text, int length) {
  if (!text) return std::wstring();
  // A null output with size 0 only measures: units is what the second call needs, terminator
  // included when length covers it.
  int units = MultiByteToWideChar(CP_UTF8, 0, text, length, nullptr, 0);
  if (units <= 0) return std::wstring();
  std::unique_ptr<wchar_t[]> buffer(new (std::nothrow) wchar_t[units]);
  if (!buffer) return std::wstring();
  int written = MultiByteToWideChar(CP_UTF8, 0, text, length, buffer.get(), units);
  if (written <= 0) return std::wstring();
  // The measured length includes the terminator (length is -1 or counts it).
  if (buffer[written - 1] == L'\0') --written;
  return std::wstring(buffer.get(), written);
}

std::wstring Utf8ToWide(const std::string& text) {
  // size() + 1 counts the terminator c_str() guarantees, so embedded NULs are converted and only
  // the final one is dropped.
  return Utf8ToWide(text.c_str(), static_cast<int>(text.size()) + 1);
}

std::string WideToUtf8(const wchar_t* text, int length) {
  if (!text) return std::string();
  int bytes = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return std::string();
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[bytes]);
  if (!buffer) return std::string();
  int written =
      WideCharToMultiByte(CP_UTF8, 0, text, length, buffer.get(), bytes, nullptr, nullptr);
  if (written <= 0) return std::string();
  // With a length that excludes the terminator, as WideToUtf8(L"ab", 2), written is 2, the last
  // byte is 'b' and nothing is dropped.
  if (buffer[written - 1] == '\0') --written;
  return std::string(buffer.get(), written);
}

std::string WideToUtf8(const std::wstring& text) {
  return WideToUtf8(text.c_str(), static_cast<int>(text.size()) + 1);
}

bool Utf8ToWideBuffer(const char* text, wchar_t* out, int units) {
  if (!out || units <= 0) return false;
  out[0] = L'\0';
  if (!text) return false;
  if (MultiByteToWideChar(CP_UTF8, 0, text, -1, out, units) > 0) return true;
  out[0] = L'\0';  // ERROR_INSUFFICIENT_BUFFER leaves a partial conversion
  return false;
}

bool WideToUtf8Buffer(const wchar_t* text, char* out, int bytes) {
  if (!out || bytes <= 0) return false;
  out[0] = '\0';
  if (!text) return false;
  if (WideCharToMultiByte(CP_UTF8, 0, text, -1, out, bytes, nullptr, nullptr) > 0) return true;
  out[0] = '\0';
  return false;
}

static std::string FormatStringV(const char* format, va_list args) {
  if (!format) return std::string();
  va_list measure;
  va_copy(measure, args);
  // _vscprintf consumes its va_list, so it reads a copy and args stays unread for the formatting
  // call.
  int length = _vscprintf(format, measure);
  va_end(measure);
  if (length <= 0) return std::string();

  char stack[1024];
  // A 1023-byte result plus its terminator just fills the stack buffer; 1024 bytes go to the heap.
  if (length < static_cast<int>(sizeof(stack))) {
    if (vsprintf_s(stack, sizeof(stack), format, args) < 0) return std::string();
    return std::string(stack, length);
  }
  size_t size = static_cast<size_t>(length) + 4;
  std::unique_ptr<char[]> heap(new (std::nothrow) char[size]);
  if (!heap) return std::string();
  if (vsprintf_s(heap.get(), size, format, args) < 0) return std::string();
  return std::string(heap.get(), length);
}

std::string FormatString(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = FormatStringV(format, args);
  va_end(args);
  return text;
}

std::string Int64ToString(int64_t value) { return FormatString("%I64d", value); }

bool FormatWide(wchar_t (&out)[kFormatWideUnits], const wchar_t* format, ...) {
  out[0] = L'\0';
  if (!format) return false;
  va_list args;
  va_start(args, format);
  // Unlike vswprintf_s, which ends the process on overflow, this cuts the
  // text: the crash filter formats with it and must never die in here.
  int written = _vsnwprintf(out, kFormatWideUnits - 1, format, args);
  va_end(args);
  // Output of exactly 511 units fills the count without a terminator, so it is written here in
  // every case.
  out[kFormatWideUnits - 1] = L'\0';
  return written >= 0 && written <= kFormatWideUnits - 1;
}

}  // namespace utils
}  // namespace tessar
