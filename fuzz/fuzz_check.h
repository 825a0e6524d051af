// Property checks for the fuzzers: a failed check prints what broke and
// aborts, which libFuzzer reports as a crash and saves as a reproducer.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

// The do/while(0) makes the macro a single statement, so it works after an unbraced if. #condition
// prints the checked expression as written.
#define FUZZ_CHECK(condition)                                                               \
  do {                                                                                      \
    if (!(condition)) {                                                                     \
      std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                         \
    }                                                                                       \
  } while (0)

// Same, with the offending texts printed (escaped) before aborting.
#define FUZZ_CHECK_EQ(a, b)                                                                   \
  do {                                                                                        \
    if (!((a) == (b))) {                                                                      \
      std::fprintf(stderr, "%s:%d: property failed: %s == %s\n  left:  %s\n  right: %s\n",    \
                   __FILE__, __LINE__, #a, #b, fuzz::Show(a).c_str(), fuzz::Show(b).c_str()); \
      std::abort();                                                                           \
    }                                                                                         \
  } while (0)

namespace fuzz {

// Printable ASCII other than the quote and the backslash is copied. Every other byte becomes \xHH,
// so a newline shows as \x0A, which fits hex[8] with its terminator.
inline std::string Show(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof(hex), "\\x%02X", c);
      out += hex;
    }
  }
  return out + "\"";
}

// A null pointer is shown as the text (null) instead of being read.
inline std::string Show(const char* text) { return Show(std::string(text ? text : "(null)")); }

// Covers the numbers that FUZZ_CHECK_EQ compares; any other operand type must be one that
// std::to_string accepts, while texts take the overloads above.
template <typename T>
std::string Show(const T& value) {
  return std::to_string(value);
}

}  // namespace fuzz
