// Loading a package description that must carry a valid signature (a build
// with signing keys, see package_signature.h): the signature file beside the
// document, the document's bytes, the check, then the parse of exactly the
// bytes that were checked, so the file cannot change in between.
//
// A signature proves who wrote a description, not that it is the one meant
// for this run: an older signed release, or a game's description served as
// the client's, verifies just as well. So a signed description also states,
// inside the signed bytes, what it is and until when it holds:
//   "type":    "client" (spec.json) or "game" (gameinfo.json)
//   "expires": seconds since 1970-01-01 UTC (a JSON integer)
// and its "head" may not be lower than the version already installed.
// Builds without keys never read these keys (the parser ignores extra keys).
#pragma once

#include <cstdint>
#include <string>

#include "installer/json_object.h"
#include "installer/package_signature.h"
#include "installer/package_spec.h"
#include "installer/package_version.h"

namespace halcyte {

// Largest description read into memory (spec.json, gameinfo.json).
constexpr uint64_t kMaxDescriptionBytes = 64ull << 20;

enum SignedLoadResult {
  kSignedLoaded = 0,
  kSignatureMissing = 1,       // no signature file beside the document
  kSignatureInvalid = 2,       // wrong length, unknown key or another document
  kSignedDocumentInvalid = 3,  // unreadable, not a description, or a file without a SHA-256
  kSignedWrongType = 4,        // no "type", or not the one asked for
  kSignedExpired = 5,          // no "expires", or a time already past
  kSignedOlderVersion = 6,     // "head" below the installed version
};

constexpr char kClientDocumentType[] = "client";
constexpr char kGameDocumentType[] = "game";

// What the caller accepts of a signed description.
struct SignedTerms {
  const char* name = "";                // "spec.json", "gameinfo.json": for the log line
  const char* type = "";                // kClientDocumentType or kGameDocumentType
  int64_t now = 0;                      // seconds since 1970-01-01 UTC
  PackageVersion installed = 0;         // 0: nothing installed, any version goes
};

// Checks documentPath against documentPath + ".sig" with `keys`, parses the
// checked bytes into `spec` and holds them to `terms`. Logs nothing; on
// failure `why` (when given) receives the installers' log line, which names
// the document and the fault ("spec.json signature missing", "... signature
// does not verify", "... is not a signed package description", "... is a
// game package description, not a client one", "... expired at ...",
// "... version 1.0.0.0 is older than the installed version 1.0.0.1").
int LoadSignedSpec(const SigningKeys& keys, const std::string& documentPath,
                   const SignedTerms& terms, PackageSpec* spec, std::string* why);

// Holds a verified, parsed description to `terms` (the type, the expiry,
// the installed version). kSignedLoaded or the first fault; `why` as above.
int CheckSignedTerms(const jansson::JsonObject& document, const PackageSpec& spec,
                     const SignedTerms& terms, std::string* why);

// "YYYY-MM-DD hh:mm:ss UTC" of seconds since 1970-01-01 UTC.
std::string FormatUtc(int64_t seconds);

// The system clock as seconds since 1970-01-01 UTC.
int64_t UnixTimeNow();

// Reads a whole file of at most maxBytes bytes. False when it cannot be
// read or is larger.
bool ReadFileBytes(const std::string& path, uint64_t maxBytes, std::string* bytes);

}  // namespace halcyte
