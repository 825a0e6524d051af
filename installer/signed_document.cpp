/*
 * Loads a package description only when a detached signature verifies over its exact bytes, then
 * parses it and checks its terms. LoadSignedSpec reads the ".sig" file and the document through
 * ReadFileBytes, each with a size limit, and asks the keys to verify. It then parses the verified
 * bytes from memory through ParseMemory and ParseSpec. Last, CheckSignedTerms checks type, expiry
 * and version. Each outcome is a kSigned or kSignature result code, with an optional explanation
 * text; FormatUtc and UnixTimeNow supply the clock values the expiry check compares and reports.
 */
#include "installer/signed_document.h"

#include <windows.h>

#include "installer/json_file.h"
#include "platform/sys/file_stream.h"
#include "platform/utils/text.h"

namespace halcyte {

namespace {

// jansson's input callback over bytes in memory.
class ParseMemory : public jansson::JsonObject::ParseContext {
 public:
  // Only a reference is held, so the string must outlive the parse, as the caller's local document
  // does.
  explicit ParseMemory(const std::string& text) : text_(text) {}
  size_t Read(void* buffer, size_t size) override {
    // Bytes left to give. Once the whole text is consumed this is 0, and a return of 0 ends the
    // input.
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
  // The size is checked before any allocation, so an oversized file is refused without being read.
  if (!file.GetSize(size) || size > maxBytes) return false;
  bytes->assign(static_cast<size_t>(size), '\0');
  uint64_t done = 0;
  while (done < size) {
    uint32_t got = 0;
    uint64_t left = size - done;
    // Reads in chunks of at most 1 MiB, so each request fits the 32-bit count the stream takes.
    uint32_t want = left > (1u << 20) ? (1u << 20) : static_cast<uint32_t>(left);
    // A zero-byte read before size is reached means the file ended early. That fails here instead
    // of looping forever.
    if (!file.Read(&(*bytes)[static_cast<size_t>(done)], want, got) || got == 0) return false;
    done += got;
  }
  return true;
}

namespace {

std::string MessageOf(const SignedTerms& terms, int result) {
  std::string name = terms.name;
  switch (result) {
    case kSignatureMissing:
      return name + " signature missing";
    case kSignatureInvalid:
      return name + " signature does not verify";
    default:
      // This default also covers kSignedDocumentInvalid, the only other code LoadSignedSpec passes
      // here.
      return name + " is not a signed package description";
  }
}

}  // namespace

int LoadSignedSpec(const SigningKeys& keys, const std::string& documentPath,
                   const SignedTerms& terms, PackageSpec* spec, std::string* why) {
  int result = kSignedLoaded;
  std::string signature, document;
  jansson::JsonObject json;
  // Anything longer than the signatures' limit is not a signature file;
  // reading it whole is pointless.
  if (!ReadFileBytes(documentPath + ".sig", 4096, &signature)) {
    result = kSignatureMissing;
  } else if (!ReadFileBytes(documentPath, kMaxDescriptionBytes, &document)) {
    result = kSignedDocumentInvalid;
  } else if (!keys.Verifies(document, signature)) {
    result = kSignatureInvalid;
  } else {
    ParseMemory context(document);
    if (!json.Parse(context) || !ParseSpec(json, spec) || !AllHashesAreSha256(*spec)) {
      result = kSignedDocumentInvalid;
    } else {
      // On this path the terms check writes its own message to why, so the message below is only
      // for failures that come before it.
      return CheckSignedTerms(json, *spec, terms, why);
    }
  }
  if (why) *why = MessageOf(terms, result);
  return result;
}

int CheckSignedTerms(const jansson::JsonObject& document, const PackageSpec& spec,
                     const SignedTerms& terms, std::string* why) {
  std::string name = terms.name;
  std::string type;
  if (!document.GetString("type", &type) || type != terms.type) {
    if (why) {
      *why = type.empty() ? name + " names no package type (wants \"" + terms.type + "\")"
                          : name + " is a " + type + " package description, not a " +
                                terms.type + " one";
    }
    return kSignedWrongType;
  }
  int64_t expires = 0;
  if (!document.GetInteger("expires", &expires)) {
    if (why) *why = name + " carries no expiry time";
    // A missing expiry is reported as expired, not as a format error.
    return kSignedExpired;
  }
  // An expiry equal to the current second already counts as expired.
  if (expires <= terms.now) {
    if (why) *why = name + " expired at " + FormatUtc(expires) + " (now " + FormatUtc(terms.now) + ")";
    return kSignedExpired;
  }
  // The same version again is a reinstallation (a repair), not a rollback.
  if (spec.version < terms.installed) {
    if (why) {
      *why = name + " version " + FormatVersion(spec.version) +
             " is older than the installed version " + FormatVersion(terms.installed);
    }
    return kSignedOlderVersion;
  }
  return kSignedLoaded;
}

std::string FormatUtc(int64_t seconds) {
  // Days since 1970-01-01 to a civil date (proleptic Gregorian), so the
  // text does not depend on the C library's time_t range.
  int64_t days = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
  int64_t rest = seconds - days * 86400;
  // Shifts the day count so that years start in March, which puts the leap day at the end of a
  // year. An era is a 400-year cycle of 146097 days, floored for negative z.
  int64_t z = days + 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int64_t day = doy - (153 * mp + 2) / 5 + 1;
  int64_t month = mp < 10 ? mp + 3 : mp - 9;
  // In this March-based count, January and February belong to the next civil year.
  int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  return tessar::utils::FormatString("%04d-%02d-%02d %02d:%02d:%02d UTC", static_cast<int>(year),
                                     static_cast<int>(month), static_cast<int>(day),
                                     static_cast<int>(rest / 3600),
                                     static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60));
}

int64_t UnixTimeNow() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  // The two 32-bit halves form one tick count. The return divides by ten million ticks per second,
  // dropping the fraction, and then subtracts the seconds between the FILETIME origin and the Unix
  // epoch.
  uint64_t ticks = (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  // FILETIME counts 100 ns from 1601-01-01.
  return static_cast<int64_t>(ticks / 10000000ull) - 11644473600ll;
}

}  // namespace halcyte
