// Checks on rebuilt files: comparing a file's SHA-256 with the package's
// hash text.
//
// The hash text of a package file is checked only when it is a SHA-256 in
// hexadecimal (64 hex digits, any case); other texts ("nil", older hash
// forms) are carried without a check. Paths are UTF-8. Nothing here logs.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include <windows.h>

#include "platform/sys/scoped_handle.h"

namespace halcyte {

// True when `text` is exactly 64 hexadecimal digits.
bool IsSha256Text(const std::string& text);

// Case-insensitive comparison of two hexadecimal texts.
bool SameHashText(const std::string& a, const std::string& b);

// Lower-case hexadecimal SHA-256 of the file's contents (CNG). False when
// the file cannot be read or the hash provider is unavailable.
bool Sha256OfFile(const std::string& path, std::string* hex);

// Reads the open file `source` (synchronous reads) from its start to its
// end and hashes every byte read; with a `copy` handle each piece is also
// written there, so the digest is that of the copy's very bytes, whatever
// the source does meanwhile. `size` gets the bytes read. False on a read or
// write failure or without a hash provider, and as soon as `cancel` (may be
// null) is set: each piece is one plain read of at most 1 MiB.
bool Sha256OfHandle(HANDLE source, HANDLE copy, uint64_t* size, std::string* hex,
                    const std::atomic<bool>* cancel = nullptr);

// SHA-256 (CNG) of bytes given piece by piece, so a file can be hashed while
// it is written instead of being read back. Used by one thread.
class Sha256Hasher {
 public:
  Sha256Hasher();
  ~Sha256Hasher();
  Sha256Hasher(const Sha256Hasher&) = delete;
  Sha256Hasher& operator=(const Sha256Hasher&) = delete;

  // False once any step failed (no provider, a failed update); the
  // hasher then stays failed.
  bool Update(const void* data, size_t length);
  // Lower-case hexadecimal digest of everything given. The hasher is
  // spent afterwards.
  bool Finish(std::string* hex);

 private:
  tessar::sys::ScopedBCryptAlgorithm algorithm_;
  tessar::sys::ScopedBCryptHash hash_;  // made by algorithm_, so destroyed first
  bool ok_ = false;
};

}  // namespace halcyte
