// ParseVersion and FormatVersion.
//
// Properties:
// - ParseVersion(FormatVersion(v)) == v for every 64-bit value (taken from
//   the first 8 input bytes), and the text is four decimal fields 0..65535.
// - ParseVersion(text) of arbitrary text matches the packing rule computed
//   with the C library's atoi on the text after each of the first three
//   dots (when every field is short enough for atoi to be defined), and 0
//   without three dots.
// - The parsed value of any text formats and parses back to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_check.h"
#include "installer/package_version.h"

namespace {

using halcyte::FormatVersion;
using halcyte::ParseVersion;

// atoi is undefined on overflow: only compare when every field's digit run
// (after white space and a sign) is at most 9 digits long.
bool AtoiIsDefined(const char* p) {
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  if (*p == '+' || *p == '-') ++p;
  int digits = 0;
  while (*p >= '0' && *p <= '9') {
    ++p;
    if (++digits > 9) return false;
  }
  return true;
}

void CheckFormat(uint64_t v) {
  std::string text = FormatVersion(v);
  unsigned a, b, c, d;
  char tail;
  FUZZ_CHECK(std::sscanf(text.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) == 4);
  FUZZ_CHECK(a <= 65535 && b <= 65535 && c <= 65535 && d <= 65535);
  FUZZ_CHECK_EQ(ParseVersion(text.c_str()), v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size >= 8) {
    uint64_t v;
    std::memcpy(&v, data, 8);
    CheckFormat(v);
  }

  std::string text(reinterpret_cast<const char*>(data), size);
  const char* s = text.c_str();
  uint64_t parsed = ParseVersion(s);

  const char* starts[4] = {s, nullptr, nullptr, nullptr};
  bool threeDots = true;
  for (int i = 1; i < 4; ++i) {
    const char* dot = std::strchr(starts[i - 1], '.');
    if (!dot) {
      threeDots = false;
      break;
    }
    starts[i] = dot + 1;
  }
  if (!threeDots) {
    FUZZ_CHECK_EQ(parsed, uint64_t{0});
  } else if (AtoiIsDefined(starts[0]) && AtoiIsDefined(starts[1]) && AtoiIsDefined(starts[2]) &&
             AtoiIsDefined(starts[3])) {
    uint64_t expected = 0;
    for (int i = 0; i < 4; ++i) {
      int64_t field = std::atoi(starts[i]);
      expected += static_cast<uint64_t>(field) << (16 * (3 - i));
    }
    FUZZ_CHECK_EQ(parsed, expected);
  }
  CheckFormat(parsed);
  FUZZ_CHECK(ParseVersion(nullptr) == 0);
  return 0;
}
