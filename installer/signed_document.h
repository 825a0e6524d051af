// Loading a package description that must carry a valid signature (a build
// with signing keys, see package_signature.h): the signature file beside the
// document, the document's bytes, the check, then the parse of exactly the
// bytes that were checked, so the file cannot change in between.
#pragma once

#include <cstdint>
#include <string>

#include "installer/package_signature.h"
#include "installer/package_spec.h"

namespace halcyte {

// Largest description read into memory (spec.json, gameinfo.json).
constexpr uint64_t kMaxDescriptionBytes = 64ull << 20;

enum SignedLoadResult {
  kSignedLoaded = 0,
  kSignatureMissing = 1,       // no signature file beside the document
  kSignatureInvalid = 2,       // wrong length, unknown key or another document
  kSignedDocumentInvalid = 3,  // unreadable, not a description, or a file without a SHA-256
};

// Checks documentPath against documentPath + ".sig" with `keys` and parses
// the checked bytes into `spec`. Logs nothing.
int LoadSignedSpec(const SigningKeys& keys, const std::string& documentPath, PackageSpec* spec);

// The installers' log line for a failed LoadSignedSpec: "<name> signature
// missing", "<name> signature does not verify" or "<name> is not a signed
// package description".
std::string SignedLoadMessage(const char* name, int result);

// Reads a whole file of at most maxBytes bytes. False when it cannot be
// read or is larger.
bool ReadFileBytes(const std::string& path, uint64_t maxBytes, std::string* bytes);

}  // namespace halcyte
