// Signed package descriptions: the keys setting, the Ed25519 check over the
// exact bytes, key rotation, and loading a signed description from disk.
#include "installer/package_signature.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <string>

#include "installer/signed_document.h"
#include "tests/support/scratch_dir.h"

namespace {

using halcyte::SigningKeys;
using tollivo_test::ScratchDir;
using tollivo_test::WriteWholeFile;

// Each instance makes a fresh Ed25519 key pair, so keys differ between tests and runs. sodium_init
// must not fail (it returns 0, or 1 when already done) before crypto_sign_keypair is used.
struct KeyPair {
  unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
  unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
  KeyPair() {
    EXPECT_GE(sodium_init(), 0);
    crypto_sign_keypair(publicKey, secretKey);
  }
  // Writes the public key as lower-case hex, two digits per byte with the high nibble first. That
  // gives the 64-digit form the keys setting takes.
  std::string Hex() const {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char b : publicKey) {
      text += kDigits[b >> 4];
      text += kDigits[b & 15];
    }
    return text;
  }
  // Makes a detached signature of crypto_sign_BYTES over exactly the document's bytes. It is
  // returned as raw bytes, the form a signature file holds.
  std::string Sign(const std::string& document) const {
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(document.data()),
                         document.size(), secretKey);
    return std::string(reinterpret_cast<char*>(sig), sizeof(sig));
  }
};

// A well-formed SHA-256 in hex: 64 digits.
const std::string kHash(64, 'a');

// Now, as the tests' terms see it; documents expire an hour later.
constexpr int64_t kNow = 1800000000;

// The terms are spliced in raw as leading members, so each must end with a comma. Changing size
// changes the signed bytes while keeping the document valid.
std::string Document(const std::string& hash, int64_t size = 5,
                     const std::string& terms = "\"type\":\"client\",\"expires\":1800003600,") {
  return "{" + terms + "\"head\":\"1.0.0.3\",\"files\":{\"bin/a.exe\":{\"size\":" +
         std::to_string(size) + ",\"hash\":\"" + hash +
         "\",\"deltas\":[{\"source\":\"nil\",\"name\":\"a.xz\",\"size\":9}]}}}";
}

// These are the terms a client installer checks with. installed 0 is the "nothing installed" case
// in the terms test.
halcyte::SignedTerms ClientTerms(halcyte::PackageVersion installed = 0) {
  halcyte::SignedTerms terms;
  terms.name = "spec.json";
  terms.type = halcyte::kClientDocumentType;
  terms.now = kNow;
  terms.installed = installed;
  return terms;
}

TEST(SigningKeysTest, SettingText) {
  KeyPair a, b;
  struct Row {
    std::string text;
    bool ok;
    size_t keys;
  } rows[] = {
      {"", true, 0},
      {" ; ;", true, 0},
      {a.Hex(), true, 1},
      {a.Hex() + ";" + b.Hex(), true, 2},
      {" " + a.Hex() + " ; " + b.Hex() + ";", true, 2},
      {a.Hex().substr(0, 63), false, 0},              // one digit short
      {a.Hex() + "0", false, 0},                      // one digit long
      {a.Hex().substr(0, 63) + "g", false, 0},        // not hex
      {a.Hex() + "," + b.Hex(), false, 0},            // wrong separator
      {a.Hex() + ";" + b.Hex().substr(2), false, 0},  // one good key does not save a bad one
  };
  // Keys are separated by semicolons, and spaces around them and empty entries are ignored. Any
  // bad entry fails the whole setting and leaves zero keys. The empty setting is valid and holds
  // no key.
  for (const Row& row : rows) {
    SigningKeys keys;
    EXPECT_EQ(row.ok, keys.Parse(row.text)) << row.text;
    EXPECT_EQ(row.keys, keys.size()) << row.text;
  }
  // Upper-case digits read as the same key.
  std::string upper = a.Hex();
  // Hex digits are read case-insensitively, so the upper-cased setting still verifies a's
  // signature.
  for (char& c : upper) c = static_cast<char>(toupper(c));
  SigningKeys keys;
  ASSERT_TRUE(keys.Parse(upper));
  EXPECT_TRUE(keys.Verifies("x", a.Sign("x")));
}

TEST(SigningKeysTest, VerifiesOnlyTheSignedBytesWithAKnownKey) {
  KeyPair a, b, stranger;
  SigningKeys keys;
  ASSERT_TRUE(keys.Parse(a.Hex() + ";" + b.Hex()));
  std::string doc = Document(kHash);
  std::string changed = doc;
  // Flipping the low bit of one byte keeps the length but changes the signed bytes.
  changed[10] ^= 1;
  std::string sig = a.Sign(doc);
  struct Row {
    const char* what;
    std::string document;
    std::string signature;
    bool ok;
  } rows[] = {
      {"signed by the first key", doc, sig, true},
      {"signed by the second key (rotation)", doc, b.Sign(doc), true},
      {"unknown key", doc, stranger.Sign(doc), false},
      {"one byte of the document changed", changed, sig, false},
      {"a byte appended to the document", doc + " ", sig, false},
      {"truncated signature", doc, sig.substr(0, 63), false},
      {"signature with a byte appended", doc, sig + "x", false},
      {"one bit of the signature changed", doc, std::string(1, sig[0] ^ 1) + sig.substr(1), false},
      {"empty signature", doc, "", false},
      // A signature file holds one signature or several, 64 bytes each.
      {"two signatures, the second by a known key", doc, stranger.Sign(doc) + b.Sign(doc), true},
      {"two signatures, the first by a known key", doc, sig + stranger.Sign(doc), true},
      {"two signatures, neither by a known key", doc, stranger.Sign(doc) + stranger.Sign(changed),
       false},
      {"a good signature with a partial one after it", doc, sig + sig.substr(0, 32), false},
      {"a good signature among more than the limit", doc,
       std::string(64 * halcyte::kMaxSignatures, 'x') + sig, false},
      {"a good signature as the last one of the limit", doc,
       std::string(64 * (halcyte::kMaxSignatures - 1), 'x') + sig, true},
  };
  // The signature text is split into 64-byte signatures, and one known-key signature anywhere is
  // enough. A length that is not a multiple of 64, or more than kMaxSignatures signatures, fails
  // even with a good one present. With a limit of N, N filler blocks plus the real one make N + 1
  // and fail. N - 1 fillers plus the real one make exactly N and pass.
  for (const Row& row : rows) {
    EXPECT_EQ(row.ok, keys.Verifies(row.document, row.signature)) << row.what;
  }
  SigningKeys none;
  ASSERT_TRUE(none.Parse(""));
  // With an empty key set, no signature verifies.
  EXPECT_FALSE(none.Verifies(doc, sig)) << "no key verifies anything";
}

TEST(SigningKeysTest, EveryFileNeedsASha256) {
  struct Row {
    std::string hash;
    bool ok;
  } rows[] = {
      {kHash, true},
      {std::string(64, 'F'), true},
      {"nil", false},
      {std::string(63, 'a'), false},
      {std::string(65, 'a'), false},
      {std::string(63, 'a') + "z", false},
      {"md5:" + std::string(32, '0'), false},
  };
  // ParseSpec accepts every row's hash; the SHA-256 check is separate. Only 64 hex digits in
  // either case pass, so "nil", 63 or 65 digits, a non-hex digit or a prefixed form all fail.
  for (const Row& row : rows) {
    jansson::JsonObject json;
    ASSERT_TRUE(json.ParseText(Document(row.hash).c_str()));
    halcyte::PackageSpec spec;
    ASSERT_TRUE(halcyte::ParseSpec(json, &spec));
    EXPECT_EQ(row.ok, halcyte::AllHashesAreSha256(spec)) << row.hash;
  }
}

TEST(SignedDocumentTest, LoadsOnlyAVerifiedDescription) {
  KeyPair a, stranger;
  SigningKeys keys;
  ASSERT_TRUE(keys.Parse(a.Hex()));
  std::string good = Document(kHash);
  std::string changed = Document(kHash, 6);
  std::string weakHash = Document("nil");
  struct Row {
    const char* what;
    std::string document;
    const std::string* signature;  // null: no signature file
    int result;
  };
  // Each signature covers the exact bytes of its paired document, except strangerSig, which uses
  // an unknown key, and shortSig, which is half of a good signature.
  std::string goodSig = a.Sign(good), strangerSig = stranger.Sign(good), weakSig = a.Sign(weakHash),
              shortSig = goodSig.substr(0, 32), notJson = "not json", notJsonSig = a.Sign(notJson);
  Row rows[] = {
      {"signed", good, &goodSig, halcyte::kSignedLoaded},
      {"no signature file", good, nullptr, halcyte::kSignatureMissing},
      {"unknown key", good, &strangerSig, halcyte::kSignatureInvalid},
      {"document changed after signing", changed, &goodSig, halcyte::kSignatureInvalid},
      {"truncated signature", good, &shortSig, halcyte::kSignatureInvalid},
      {"signed, but a hash that is not a SHA-256", weakHash, &weakSig,
       halcyte::kSignedDocumentInvalid},
      {"signed, but not a description", notJson, &notJsonSig, halcyte::kSignedDocumentInvalid},
  };
  // A fresh directory for each row keeps a signature file written for an earlier row from being
  // found by a row that has none.
  for (const Row& row : rows) {
    ScratchDir dir;
    std::string path = dir / "spec.json";
    ASSERT_TRUE(WriteWholeFile(path, row.document));
    if (row.signature) {
      // The signature is looked for beside the document, at its path plus ".sig".
      ASSERT_TRUE(WriteWholeFile(path + ".sig", *row.signature));
    }
    halcyte::PackageSpec spec;
    std::string why;
    // Signature faults give kSignatureMissing or kSignatureInvalid. A correctly signed file that
    // does not parse, or that names a hash that is not a SHA-256, gives kSignedDocumentInvalid, so
    // a good signature alone does not load a description.
    EXPECT_EQ(row.result, halcyte::LoadSignedSpec(keys, path, ClientTerms(), &spec, &why))
        << row.what;
    // A loaded spec carries the signed document's version and its one file, with size 5.
    if (row.result == halcyte::kSignedLoaded) {
      EXPECT_EQ("1.0.0.3", halcyte::FormatVersion(spec.version));
      ASSERT_EQ(1u, spec.files.count("bin/a.exe"));
      EXPECT_EQ(5, spec.files["bin/a.exe"].size);
    }
  }
}

TEST(SignedDocumentTest, LogLinesNameTheDocumentAndTheFault) {
  KeyPair a;
  SigningKeys keys;
  ASSERT_TRUE(keys.Parse(a.Hex()));
  std::string good = Document(kHash);
  std::string goodSig = a.Sign(good);
  struct Row {
    const char* file;
    std::string document;
    const std::string* signature;
    const char* line;
  } rows[] = {
      {"spec.json", good, nullptr, "spec.json signature missing"},
      {"spec.json", good + " ", &goodSig, "spec.json signature does not verify"},
      {"gameinfo.json", good, nullptr, "gameinfo.json signature missing"},
  };
  for (const Row& row : rows) {
    ScratchDir dir;
    std::string path = dir / row.file;
    ASSERT_TRUE(WriteWholeFile(path, row.document));
    if (row.signature) {
      ASSERT_TRUE(WriteWholeFile(path + ".sig", *row.signature));
    }
    halcyte::SignedTerms terms = ClientTerms();
    // The log line starts with terms.name, set here to the file's own name, so the same fault
    // reads differently for each document.
    terms.name = row.file;
    halcyte::PackageSpec spec;
    std::string why;
    EXPECT_NE(halcyte::kSignedLoaded, halcyte::LoadSignedSpec(keys, path, terms, &spec, &why));
    // why holds the whole log line, and it is compared exactly.
    EXPECT_EQ(row.line, why);
  }
}

// What a verified description says of itself: its type, its expiry, and a
// version no lower than the installed one.
TEST(SignedDocumentTest, TermsRefuseReplaysAndMixUps) {
  using halcyte::ParseVersion;
  struct Row {
    const char* what;
    std::string terms;  // the document's "type" and "expires" members
    halcyte::PackageVersion installed;
    int result;
    const char* line;  // expected log line, "" for a loaded one
  } rows[] = {
      {"client, valid for an hour, nothing installed", "\"type\":\"client\",\"expires\":1800003600,",
       0, halcyte::kSignedLoaded, ""},
      {"reinstalling the same version", "\"type\":\"client\",\"expires\":1800003600,",
       ParseVersion("1.0.0.3"), halcyte::kSignedLoaded, ""},
      {"updating from an older version", "\"type\":\"client\",\"expires\":1800003600,",
       ParseVersion("1.0.0.2"), halcyte::kSignedLoaded, ""},
      {"older than the installed version", "\"type\":\"client\",\"expires\":1800003600,",
       ParseVersion("1.0.1.0"), halcyte::kSignedOlderVersion,
       "spec.json version 1.0.0.3 is older than the installed version 1.0.1.0"},
      {"a game's description", "\"type\":\"game\",\"expires\":1800003600,", 0,
       halcyte::kSignedWrongType, "spec.json is a game package description, not a client one"},
      {"no type", "\"expires\":1800003600,", 0, halcyte::kSignedWrongType,
       "spec.json names no package type (wants \"client\")"},
      {"type of another case", "\"type\":\"Client\",\"expires\":1800003600,", 0,
       halcyte::kSignedWrongType, "spec.json is a Client package description, not a client one"},
      {"type not a string", "\"type\":1,\"expires\":1800003600,", 0, halcyte::kSignedWrongType,
       "spec.json names no package type (wants \"client\")"},
      {"expired a second ago", "\"type\":\"client\",\"expires\":1799999999,", 0,
       halcyte::kSignedExpired,
       "spec.json expired at 2027-01-15 07:59:59 UTC (now 2027-01-15 08:00:00 UTC)"},
      {"expires this very second", "\"type\":\"client\",\"expires\":1800000000,", 0,
       halcyte::kSignedExpired, nullptr},
      {"no expiry", "\"type\":\"client\",", 0, halcyte::kSignedExpired,
       "spec.json carries no expiry time"},
      {"expiry as text", "\"type\":\"client\",\"expires\":\"1800003600\",", 0,
       halcyte::kSignedExpired, "spec.json carries no expiry time"},
      {"expired and older: the expiry is named first", "\"type\":\"client\",\"expires\":5,",
       ParseVersion("2.0.0.0"), halcyte::kSignedExpired, nullptr},
  };
  // CheckSignedTerms works on an already parsed description. Rows whose line is null check only
  // the result code.
  for (const Row& row : rows) {
    jansson::JsonObject json;
    ASSERT_TRUE(json.ParseText(Document(kHash, 5, row.terms).c_str())) << row.what;
    halcyte::PackageSpec spec;
    ASSERT_TRUE(halcyte::ParseSpec(json, &spec)) << row.what;
    std::string why;
    // The expiry must lie strictly after now, so an expiry equal to kNow already counts as
    // expired. The type is compared case-sensitively, and a type or expiry of the wrong JSON kind
    // counts as absent. A version equal to the installed one loads. When a document is both
    // expired and older, the expiry result is returned.
    EXPECT_EQ(row.result, halcyte::CheckSignedTerms(json, spec, ClientTerms(row.installed), &why))
        << row.what;
    if (row.line) {
      EXPECT_EQ(row.line, why) << row.what;
    }
  }
  // The game installer asks for "game".
  jansson::JsonObject json;
  ASSERT_TRUE(json.ParseText(Document(kHash).c_str()));
  halcyte::PackageSpec spec;
  ASSERT_TRUE(halcyte::ParseSpec(json, &spec));
  halcyte::SignedTerms game = ClientTerms();
  game.name = "gameinfo.json";
  game.type = halcyte::kGameDocumentType;
  std::string why;
  // Asking for the game type refuses the client document the other way round, and the log line
  // names both types.
  EXPECT_EQ(halcyte::kSignedWrongType, halcyte::CheckSignedTerms(json, spec, game, &why));
  EXPECT_EQ("gameinfo.json is a client package description, not a game one", why);
}

TEST(SignedDocumentTest, FormatUtc) {
  struct Row {
    int64_t seconds;
    const char* text;
  } rows[] = {
      {0, "1970-01-01 00:00:00 UTC"},
      {951782400, "2000-02-29 00:00:00 UTC"},
      {4107542399, "2100-02-28 23:59:59 UTC"},
      {4107542400, "2100-03-01 00:00:00 UTC"},
      {-1, "1969-12-31 23:59:59 UTC"},
  };
  // The rows cover the epoch, a leap day, the seconds just before and after the end of February in
  // a century year that is not a leap year, and -1, which gives the last second before the epoch.
  for (const Row& row : rows) EXPECT_EQ(row.text, halcyte::FormatUtc(row.seconds)) << row.seconds;
}

TEST(SignedDocumentTest, ReadFileBytesHonoursTheLimit) {
  ScratchDir dir;
  std::string path = dir / "f.bin";
  std::string bytes(3000, '\0');
  // i * 7 cut to a char runs through every byte value, zero included, so the read must be binary
  // and exact in length.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  ASSERT_TRUE(WriteWholeFile(path, bytes));
  std::string got;
  ASSERT_TRUE(halcyte::ReadFileBytes(path, 3000, &got));
  EXPECT_EQ(bytes, got);
  // The limit is inclusive. The 3000-byte file reads with a limit of 3000 and fails with 2999, and
  // a missing file fails too.
  EXPECT_FALSE(halcyte::ReadFileBytes(path, 2999, &got));
  EXPECT_FALSE(halcyte::ReadFileBytes(dir / "missing.bin", 3000, &got));
}

}  // namespace
