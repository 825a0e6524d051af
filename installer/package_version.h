// Package versions: four 16-bit fields a.b.c.d packed into 64 bits, a in the
// highest bits. The layout is that of a Windows file version
// (dwFileVersionMS = a.b, dwFileVersionLS = c.d), so the version folders the
// installer creates can be named from an executable's file version.
//
// Pure text code: no Windows headers, so it also builds natively.
#pragma once

#include <cstdint>
#include <string>

namespace halcyte {

// 0 means "no version".
using PackageVersion = uint64_t;

// Parses "a.b.c.d". Each field is read with atoi rules (leading white space,
// optional sign, digits; no digits give 0). Text without three dots gives 0;
// anything after the fourth field is ignored. Fields outside 0..65535 are
// not rejected: they spill into the neighbouring fields as 64-bit unsigned
// arithmetic gives, which is what stored version texts rely on.
PackageVersion ParseVersion(const char* text);

// "a.b.c.d", each field 0..65535.
std::string FormatVersion(PackageVersion version);

}  // namespace halcyte
