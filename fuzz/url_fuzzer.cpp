// Url parse, print, encode and decode over arbitrary text.
//
// Properties:
// - Decode(Encode(x)) == x for every byte string, and Encode writes only
//   A-Z a-z 0-9 + - . _ and %XX with upper-case hex digits.
// - A parsed URL prints to a text that parses back to the same fields, as
//   long as the printed form can carry them: query names and values free of
//   "&", "=", "#", "%" and NUL (they are written as stored, not re-encoded), a
//   path when there is a query or a fragment (else "?" and "#" land in the
//   host), and a host and port without "@" when the user information is not
//   written (else the "@" reads as the end of user information).
// - A package file address built from any delta name keeps the name inside
//   one path segment of the package folder: no "/", "?" or "#" of its own.
#include <cstddef>
#include <cstdint>
#include <string>

#include "download/package_server.h"
#include "download/url.h"
#include "fuzz_check.h"

namespace {

using tessweb::Url;

bool IsUnreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.' || c == '_';
}

bool IsUpperHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

void CheckCodec(const std::string& text) {
  std::string encoded = Url::Encode(text);
  for (size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] == '%') {
      FUZZ_CHECK(i + 2 < encoded.size());
      FUZZ_CHECK(IsUpperHex(encoded[i + 1]) && IsUpperHex(encoded[i + 2]));
      i += 2;
    } else {
      FUZZ_CHECK(IsUnreserved(encoded[i]));
    }
  }
  FUZZ_CHECK_EQ(Url::Decode(encoded), text);
  // Decoding never grows the text.
  FUZZ_CHECK(Url::Decode(text).size() <= text.size());
}

bool PrintableQuery(const Url& url) {
  for (const auto& pair : url.query) {
    for (const std::string* s : {&pair.first, &pair.second}) {
      if (s->find_first_of("&=#%") != std::string::npos) return false;
      if (s->find('\0') != std::string::npos) return false;
    }
  }
  return true;
}

void CheckRoundTrip(const std::string& text) {
  Url url;
  if (!url.Parse(text.c_str())) return;
  bool userWritten = !url.user.empty() && !url.password.empty();
  if (!PrintableQuery(url)) return;
  if (url.path.empty() && (!url.query.empty() || !url.fragment.empty())) return;
  if (!userWritten && (url.host + url.port).find('@') != std::string::npos) return;

  std::string printed = url.ToString();
  Url again;
  if (!again.Parse(printed.c_str())) {
    std::fprintf(stderr, "printed: %s\n", fuzz::Show(printed).c_str());
    FUZZ_CHECK(!"printed URL does not parse");
  }
  FUZZ_CHECK_EQ(again.scheme, url.scheme);
  FUZZ_CHECK_EQ(again.host, url.host);
  FUZZ_CHECK_EQ(again.port, url.port);
  FUZZ_CHECK_EQ(again.path, url.path);
  FUZZ_CHECK_EQ(again.user, userWritten ? url.user : std::string());
  FUZZ_CHECK_EQ(again.password, userWritten ? url.password : std::string());
  FUZZ_CHECK_EQ(again.fragment, url.fragment);
  FUZZ_CHECK(again.query == url.query);
  FUZZ_CHECK_EQ(again.ToString(), printed);
}

void CheckPackageAddress(const std::string& name) {
  static const char kBase[] = "http://127.0.0.1:8750";
  static const std::string kFolder = tessweb::PackageUrl(kBase) + "/";
  std::string address = tessweb::PackageFileUrl(kBase, name);
  FUZZ_CHECK(address.compare(0, kFolder.size(), kFolder) == 0);
  std::string segment = address.substr(kFolder.size());
  FUZZ_CHECK(segment.find_first_of("/?#") == std::string::npos);
  FUZZ_CHECK_EQ(Url::Decode(segment), name);

  Url url;
  FUZZ_CHECK(url.Parse(address.c_str()));
  FUZZ_CHECK_EQ(url.host, std::string("127.0.0.1"));
  FUZZ_CHECK(url.query.empty() && url.fragment.empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  CheckCodec(bytes);
  CheckPackageAddress(bytes);
  // Parse takes C text: the part before the first NUL.
  CheckRoundTrip(std::string(bytes.c_str()));
  return 0;
}
