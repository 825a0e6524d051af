// Checks on rebuilt files: comparing a file's SHA-256 with the package's
// hash text.
//
// The hash text of a package file is checked only when it is a SHA-256 in
// hexadecimal (64 hex digits, any case); other texts ("nil", older hash
// forms) are carried without a check. Paths are UTF-8. Nothing here logs.
#pragma once

#include <cstdint>
#include <string>

namespace halcyte {

// True when `text` is exactly 64 hexadecimal digits.
bool IsSha256Text(const std::string& text);

// Case-insensitive comparison of two hexadecimal texts.
bool SameHashText(const std::string& a, const std::string& b);

// Lower-case hexadecimal SHA-256 of the file's contents (CNG). False when
// the file cannot be read or the hash provider is unavailable.
bool Sha256OfFile(const std::string& path, std::string* hex);

}  // namespace halcyte
