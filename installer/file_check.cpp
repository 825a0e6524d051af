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

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// BCrypt handles are not kernel handles: they need their own closers.
class AlgorithmHandle {
 public:
  ~AlgorithmHandle() {
    if (handle_) BCryptCloseAlgorithmProvider(handle_, 0);
  }
  BCRYPT_ALG_HANDLE* put() { return &handle_; }
  BCRYPT_ALG_HANDLE get() const { return handle_; }

 private:
  BCRYPT_ALG_HANDLE handle_ = nullptr;
};

class HashHandle {
 public:
  ~HashHandle() {
    if (handle_) BCryptDestroyHash(handle_);
  }
  BCRYPT_HASH_HANDLE* put() { return &handle_; }
  BCRYPT_HASH_HANDLE get() const { return handle_; }

 private:
  BCRYPT_HASH_HANDLE handle_ = nullptr;
};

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

bool Sha256OfFile(const std::string& path, std::string* hex) {
  tessar::sys::ScopedFileHandle file = OpenFile(path, GENERIC_READ, OPEN_EXISTING);
  if (!file) return false;
  AlgorithmHandle algorithm;
  if (!BCRYPT_SUCCESS(
          BCryptOpenAlgorithmProvider(algorithm.put(), BCRYPT_SHA256_ALGORITHM, nullptr, 0)))
    return false;
  HashHandle hash;
  if (!BCRYPT_SUCCESS(BCryptCreateHash(algorithm.get(), hash.put(), nullptr, 0, nullptr, 0, 0)))
    return false;
  std::vector<UCHAR> buffer(1 << 20);
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr))
      return false;
    if (got == 0) break;
    if (!BCRYPT_SUCCESS(BCryptHashData(hash.get(), buffer.data(), got, 0))) return false;
  }
  UCHAR digest[32];
  if (!BCRYPT_SUCCESS(BCryptFinishHash(hash.get(), digest, sizeof(digest), 0))) return false;
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(64);
  for (UCHAR b : digest) {
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  *hex = text;
  return true;
}

}  // namespace halcyte
