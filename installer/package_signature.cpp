/*
 * Parses the build's signing keys and checks detached signatures. SigningKeys::Parse turns hex
 * text separated by ';' into 32-byte keys. Verifies tries each signature against each key with
 * libsodium. AllHashesAreSha256 tells whether every file hash of a specification is a SHA-256.
 */
#include "installer/package_signature.h"

#include <sodium.h>

#include "installer/file_check.h"

namespace halcyte {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Only spaces are trimmed, so a tab or newline stays in the entry and fails the length or hex
// check.
std::string Trimmed(const std::string& text) {
  size_t begin = text.find_first_not_of(' ');
  if (begin == std::string::npos) return std::string();
  size_t end = text.find_last_not_of(' ');
  return text.substr(begin, end - begin + 1);
}

}  // namespace

bool SigningKeys::Parse(const std::string& text) {
  keys_.clear();
  std::vector<std::array<unsigned char, kPublicKeyBytes>> keys;
  size_t start = 0;
  // The `<=` lets the text after the last ';' be read. "A;" gives the entries "A" and "", and the
  // empty one is skipped. An empty text yields no keys and true.
  while (start <= text.size()) {
    size_t end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    std::string entry = Trimmed(text.substr(start, end - start));
    start = end + 1;
    if (entry.empty()) continue;
    if (entry.size() != kPublicKeyBytes * 2) return false;
    std::array<unsigned char, kPublicKeyBytes> key;
    for (size_t i = 0; i < kPublicKeyBytes; ++i) {
      int high = HexValue(entry[2 * i]), low = HexValue(entry[2 * i + 1]);
      if (high < 0 || low < 0) return false;
      key[i] = static_cast<unsigned char>(high * 16 + low);
    }
    keys.push_back(key);
  }
  // Keys are collected apart and stored only once every entry passed, so a bad entry leaves none
  // kept, because keys_ was cleared first.
  keys_ = keys;
  return true;
}

bool SigningKeys::Verifies(const std::string& document, const std::string& signatures) const {
  // A length that is no whole number of signatures is a damaged file, not
  // a list with a damaged tail: nothing of it is trusted.
  if (signatures.empty() || signatures.size() % kSignatureBytes != 0 ||
      signatures.size() > kMaxSignatures * kSignatureBytes) {
    return false;
  }
  // Idempotent and safe to call from several threads; -1 only when the
  // library cannot initialise at all.
  if (sodium_init() < 0) return false;
  const auto* message = reinterpret_cast<const unsigned char*>(document.data());
  // The first match returns at once; with 16 signatures and 2 keys at most 32 checks run.
  for (size_t at = 0; at < signatures.size(); at += kSignatureBytes) {
    const auto* sig = reinterpret_cast<const unsigned char*>(signatures.data() + at);
    for (const auto& key : keys_) {
      if (crypto_sign_verify_detached(sig, message, document.size(), key.data()) == 0) return true;
    }
  }
  return false;
}

bool AllHashesAreSha256(const PackageSpec& spec) {
  for (const auto& file : spec.files) {
    if (!IsSha256Text(file.second.hash)) return false;
  }
  return true;
}

}  // namespace halcyte
