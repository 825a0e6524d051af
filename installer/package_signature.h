// Signed package descriptions. A build may carry Ed25519 public keys (the
// build setting TOLLIVO_SIGNING_KEYS). With keys, a description (spec.json,
// gameinfo.json) is accepted only when a detached signature lying beside it
// (the document's name + ".sig") is verified by one of the keys, and only
// when every file's hash is a SHA-256: the rebuilt files are checked against
// those hashes, so each file is bound to the signed text.
//
// The signature file holds one or more 64-byte Ed25519 signatures over the
// document's exact bytes, one after the other (so a file of one signature is
// the plain detached form). One verified signature is enough. Several let a
// publisher sign with the old and the new key while keys rotate, and sign
// the new description while the previous one may still be served. More than
// one key in a build lets it accept either key during a rotation.
// Without keys nothing here is used and descriptions are taken as they come.
//
// Pure logic over bytes in memory (no file I/O, no Windows headers);
// libsodium does the cryptography. Safe to use from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "installer/package_spec.h"

namespace halcyte {

constexpr size_t kSignatureBytes = 64;
constexpr size_t kPublicKeyBytes = 32;
// Most signatures read from one signature file.
constexpr size_t kMaxSignatures = 16;

class SigningKeys {
 public:
  // Reads public keys written as 64 hex digits each, separated by ';'
  // (spaces around a key and empty entries are ignored). False, with no key
  // kept, when an entry is anything else.
  bool Parse(const std::string& text);

  bool empty() const { return keys_.empty(); }
  size_t size() const { return keys_.size(); }

  // True when `signatures` is one to kMaxSignatures signatures of exactly
  // kSignatureBytes each (nothing left over) and one of the keys verifies
  // one of them over `document`.
  bool Verifies(const std::string& document, const std::string& signatures) const;

 private:
  std::vector<std::array<unsigned char, kPublicKeyBytes>> keys_;
};

// True when every file of `spec` carries a SHA-256 hash (64 hex digits).
bool AllHashesAreSha256(const PackageSpec& spec);

// The keys this build carries, as written in the build setting; empty in a
// build without keys.
const char* BuiltInSigningKeys();

}  // namespace halcyte
