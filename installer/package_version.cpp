#include "installer/package_version.h"

#include <climits>
#include <cstdio>
#include <cstring>

namespace halcyte {
namespace {

// atoi without its undefined overflow: saturates like a 32-bit strtol.
int32_t AtoiField(const char* p) {
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = (*p++ == '-');
  int64_t value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + (*p - '0');
    if (value > static_cast<int64_t>(INT_MAX) + 1) value = static_cast<int64_t>(INT_MAX) + 1;
  }
  if (negative) return static_cast<int32_t>(-value);  // INT_MIN at most
  return value > INT_MAX ? INT_MAX : static_cast<int32_t>(value);
}

}  // namespace

PackageVersion ParseVersion(const char* text) {
  if (text == nullptr) return 0;
  int32_t fields[4];
  const char* p = text;
  fields[0] = AtoiField(p);
  for (int i = 1; i < 4; ++i) {
    p = std::strchr(p, '.');
    if (p == nullptr) return 0;
    ++p;
    fields[i] = AtoiField(p);
  }
  // A negative field enters as its 64-bit two's complement and so borrows
  // from the fields above it.
  uint64_t version = 0;
  for (int i = 0; i < 4; ++i) {
    version += static_cast<uint64_t>(static_cast<int64_t>(fields[i])) << (16 * (3 - i));
  }
  return version;
}

std::string FormatVersion(PackageVersion version) {
  char text[32];
  std::snprintf(text, sizeof(text), "%u.%u.%u.%u", static_cast<unsigned>((version >> 48) & 0xFFFF),
                static_cast<unsigned>((version >> 32) & 0xFFFF),
                static_cast<unsigned>((version >> 16) & 0xFFFF),
                static_cast<unsigned>(version & 0xFFFF));
  return text;
}

}  // namespace halcyte
