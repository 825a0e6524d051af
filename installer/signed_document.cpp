#include "installer/signed_document.h"

#include <windows.h>

#include "installer/json_file.h"
#include "platform/sys/file_stream.h"

namespace halcyte {

namespace {

// jansson's input callback over bytes in memory.
class ParseMemory : public jansson::JsonObject::ParseContext {
 public:
  explicit ParseMemory(const std::string& text) : text_(text) {}
  size_t Read(void* buffer, size_t size) override {
    size_t n = text_.size() - offset_;
    if (n > size) n = size;
    memcpy(buffer, text_.data() + offset_, n);
    offset_ += n;
    return n;
  }

 private:
  const std::string& text_;
  size_t offset_ = 0;
};

}  // namespace

bool ReadFileBytes(const std::string& path, uint64_t maxBytes, std::string* bytes) {
  tessar::sys::FileStream file;
  if (!file.Open(path.c_str(), OPEN_EXISTING, GENERIC_READ, FILE_SHARE_READ, FILE_ATTRIBUTE_NORMAL,
                 0)) {
    return false;
  }
  uint64_t size = 0;
  if (!file.GetSize(size) || size > maxBytes) return false;
  bytes->assign(static_cast<size_t>(size), '\0');
  uint64_t done = 0;
  while (done < size) {
    uint32_t got = 0;
    uint64_t left = size - done;
    uint32_t want = left > (1u << 20) ? (1u << 20) : static_cast<uint32_t>(left);
    if (!file.Read(&(*bytes)[static_cast<size_t>(done)], want, got) || got == 0) return false;
    done += got;
  }
  return true;
}

int LoadSignedSpec(const SigningKeys& keys, const std::string& documentPath, PackageSpec* spec) {
  std::string signature;
  // Anything longer than a signature is not one; reading it whole is pointless.
  if (!ReadFileBytes(documentPath + ".sig", 4096, &signature)) return kSignatureMissing;
  std::string document;
  if (!ReadFileBytes(documentPath, kMaxDescriptionBytes, &document)) return kSignedDocumentInvalid;
  if (!keys.Verifies(document, signature)) return kSignatureInvalid;
  jansson::JsonObject json;
  ParseMemory context(document);
  if (!json.Parse(context) || !ParseSpec(json, spec)) return kSignedDocumentInvalid;
  if (!AllHashesAreSha256(*spec)) return kSignedDocumentInvalid;
  return kSignedLoaded;
}

std::string SignedLoadMessage(const char* name, int result) {
  switch (result) {
    case kSignatureMissing:
      return std::string(name) + " signature missing";
    case kSignatureInvalid:
      return std::string(name) + " signature does not verify";
    default:
      return std::string(name) + " is not a signed package description";
  }
}

}  // namespace halcyte
