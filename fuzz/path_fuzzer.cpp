// NormalizePath, JoinPath, FileNameOf and DirectoryOf.
//
// Input: byte 0 and 1 pick the output buffer size (relative to the text's
// length), the rest is the path text; for JoinPath the same text is cut at
// '|' into parts, a part "~" standing for a NULL part.
//
// Properties:
// - NormalizePath never writes more than `size` bytes (the buffer is an
//   exact-size heap block, so ASan sees any overrun); when size is below
//   strlen + 1 it returns strlen + 1 and leaves the buffer untouched;
//   otherwise the result is terminated, its length is returned, it is no
//   longer than the source and holds no '\', no "//" and no "/./".
// - Normalising in place gives the same as into a separate buffer.
// - JoinPath equals NormalizePath of the parts joined with '/' (both for
//   joins that fit its stack buffer and for long ones), never crashes.
// - DirectoryOf + separator + FileNameOf gives the path back.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "platform/sys/path.h"

namespace {

using tessar::sys::DirectoryOf;
using tessar::sys::FileNameOf;
using tessar::sys::JoinPath;
using tessar::sys::NormalizePath;

constexpr char kCanary = '\xA5';

std::string Normalized(const std::string& text) {
  std::vector<char> out(text.size() + 1);
  unsigned n = NormalizePath(static_cast<unsigned>(out.size()), text.c_str(), out.data());
  return std::string(out.data(), n);
}

void CheckNormalize(const std::string& text, unsigned size) {
  size_t length = std::strlen(text.c_str());
  char* out = new char[size == 0 ? 1 : size];
  std::memset(out, kCanary, size == 0 ? 1 : size);
  unsigned n = NormalizePath(size, text.c_str(), out);
  if (size == 0) {
    FUZZ_CHECK_EQ(n, 0u);
  } else if (size < length + 1) {
    FUZZ_CHECK_EQ(n, static_cast<unsigned>(length + 1));
    for (unsigned i = 0; i < size; ++i) FUZZ_CHECK(out[i] == kCanary);
  } else {
    FUZZ_CHECK(n < size && n <= length);
    FUZZ_CHECK(out[n] == '\0');
    std::string result(out, n);
    FUZZ_CHECK(result.find('\0') == std::string::npos);
    FUZZ_CHECK(result.find('\\') == std::string::npos);
    FUZZ_CHECK(result.find("//") == std::string::npos);
    FUZZ_CHECK(result.find("/./") == std::string::npos);
    // In place, as JoinPath does it.
    std::string copy = text.c_str();
    std::vector<char> inPlace(copy.begin(), copy.end());
    inPlace.push_back('\0');
    unsigned m =
        NormalizePath(static_cast<unsigned>(inPlace.size()), inPlace.data(), inPlace.data());
    FUZZ_CHECK_EQ(std::string(inPlace.data(), m), result);
  }
  delete[] out;
}

void CheckJoin(const std::string& text) {
  std::vector<std::string> storage;
  size_t start = 0;
  for (;;) {
    size_t bar = text.find('|', start);
    storage.push_back(
        text.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  std::vector<const char*> parts;
  std::string joined;
  bool first = true;
  for (const std::string& part : storage) {
    if (part == "~") {
      parts.push_back(nullptr);
      continue;
    }
    parts.push_back(part.c_str());
    if (!first) joined += '/';
    joined += part.c_str();
    first = false;
  }
  std::string result = JoinPath(parts.data(), static_cast<unsigned>(parts.size()));
  FUZZ_CHECK_EQ(result, Normalized(joined));
  FUZZ_CHECK(JoinPath(nullptr, 3).empty());
  FUZZ_CHECK(JoinPath(parts.data(), 0).empty());
}

void CheckParts(const std::string& text) {
  const char* path = text.c_str();
  std::string name = FileNameOf(path);
  std::string dir = DirectoryOf(path);
  std::string whole = path;
  size_t last = whole.find_last_of("/\\");
  if (last == std::string::npos) {
    FUZZ_CHECK(name.empty() && dir.empty());
  } else {
    FUZZ_CHECK_EQ(dir + whole[last] + name, whole);
    FUZZ_CHECK(name.find_first_of("/\\") == std::string::npos);
  }
  FUZZ_CHECK(FileNameOf(static_cast<const char*>(nullptr)).empty());
  FUZZ_CHECK(DirectoryOf(static_cast<const char*>(nullptr)).empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  unsigned pick = data[0] | (data[1] << 8);
  std::string text(reinterpret_cast<const char*>(data + 2), size - 2);
  size_t length = std::strlen(text.c_str());
  // Sizes around the boundary strlen + 1 matter most; the rest are spread.
  unsigned bufferSize =
      (pick & 0x8000) ? pick % (length + 8) : static_cast<unsigned>(length + 1) - (pick & 1);
  CheckNormalize(text, bufferSize);
  CheckNormalize(text, static_cast<unsigned>(length + 1));
  CheckJoin(text);
  CheckParts(text);
  return 0;
}
