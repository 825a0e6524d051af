/*
 * Computes SHA-256 digests through Windows CNG and compares hexadecimal hash texts. Sha256Hasher
 * owns an algorithm provider and a hash object made from it: Update feeds bytes, and Finish turns
 * the 32-byte digest into 64 lower-case hex characters, after which the hasher is spent.
 * Sha256OfFile and Sha256OfHandle read in 1 MiB pieces into one hasher; the latter rewinds the
 * handle first and may write each piece to a copy.
 */
#include "installer/file_check.h"

#include <windows.h>
#include <bcrypt.h>

#include <vector>

#include "platform/sys/scoped_handle.h"
#include "platform/utils/text.h"

namespace halcyte {

namespace {

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Folds only ASCII letters, which is enough because hex digits are ASCII: "AB" and "ab" compare
// equal.
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

tessar::sys::ScopedFileHandle OpenFile(const std::string& path, DWORD access, DWORD disposition) {
  std::wstring wide = tessar::utils::Utf8ToWide(path);
  if (wide.empty()) return tessar::sys::ScopedFileHandle();
  return tessar::sys::ScopedFileHandle(CreateFileW(wide.c_str(), access, FILE_SHARE_READ, nullptr,
                                                   disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
}

}  // namespace

bool IsSha256Text(const std::string& text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!IsHexDigit(c)) return false;
  }
  return true;
}

bool SameHashText(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

Sha256Hasher::Sha256Hasher() {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)))
    return;
  algorithm_.reset(algorithm);
  // The provider is stored before the hash is made, so a failure here still releases it; ok_ stays
  // false, and Update and Finish then refuse.
  if (!BCRYPT_SUCCESS(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0))) return;
  hash_.reset(hash);
  ok_ = true;
}

Sha256Hasher::~Sha256Hasher() = default;

bool Sha256Hasher::Update(const void* data, size_t length) {
  const UCHAR* bytes = static_cast<const UCHAR*>(data);
  while (ok_ && length != 0) {
    // BCryptHashData takes a ULONG length, so larger inputs go in pieces of at most 1 GiB: 3 GiB
    // becomes three calls.
    ULONG piece = length > 0x40000000u ? 0x40000000u : static_cast<ULONG>(length);
    ok_ = BCRYPT_SUCCESS(BCryptHashData(hash_.get(), const_cast<UCHAR*>(bytes), piece, 0));
    bytes += piece;
    length -= piece;
  }
  return ok_;
}

bool Sha256Hasher::Finish(std::string* hex) {
  if (!ok_) return false;
  // Cleared first, so that a second Finish, or one after a failed BCryptFinishHash, returns false.
  ok_ = false;
  UCHAR digest[32];
  if (!BCRYPT_SUCCESS(BCryptFinishHash(hash_.get(), digest, sizeof(digest), 0))) return false;
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(64);
  // Each byte gives two digits, high nibble first: 0x3c becomes "3c".
  for (UCHAR b : digest) {
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  *hex = text;
  return true;
}

bool Sha256OfFile(const std::string& path, std::string* hex) {
  tessar::sys::ScopedFileHandle file = OpenFile(path, GENERIC_READ, OPEN_EXISTING);
  if (!file) return false;
  Sha256Hasher hasher;
  std::vector<UCHAR> buffer(1 << 20);
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr))
      return false;
    // A zero-byte read is the end of the file; an empty file still yields the digest of no bytes.
    if (got == 0) break;
    if (!hasher.Update(buffer.data(), got)) return false;
  }
  return hasher.Finish(hex);
}

bool Sha256OfHandle(HANDLE source, HANDLE copy, uint64_t* size, std::string* hex,
                    const std::atomic<bool>* cancel) {
  LARGE_INTEGER zero = {};
  // Rewinding makes the digest cover the whole file, wherever the handle stood.
  if (!SetFilePointerEx(source, zero, nullptr, FILE_BEGIN)) return false;
  Sha256Hasher hasher;
  std::vector<UCHAR> buffer(1 << 20);
  uint64_t total = 0;
  for (;;) {
    if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) return false;
    DWORD got = 0;
    if (!ReadFile(source, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr))
      return false;
    if (got == 0) break;
    if (copy != nullptr && copy != INVALID_HANDLE_VALUE) {
      DWORD put = 0;
      // A short write fails the call, so the copy never differs from the bytes hashed.
      if (!WriteFile(copy, buffer.data(), got, &put, nullptr) || put != got) return false;
    }
    if (!hasher.Update(buffer.data(), got)) return false;
    total += got;
  }
  *size = total;
  return hasher.Finish(hex);
}

}  // namespace halcyte
