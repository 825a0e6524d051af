/*
 * Pure text path helpers that work in a single forward pass. JoinPath builds "a/b/c" from its
 * non-null parts and then normalises that text in place with NormalizePath, relying on it never
 * writing ahead of what it has read. FileNameOf and DirectoryOf split at the separator found by
 * LastSeparator.
 */
#include "platform/sys/path.h"

#include <cstring>
#include <new>

namespace tessar {
namespace sys {
namespace {

// Returns the last '\\' or '/', or null when there is none.
const char* LastSeparator(const char* path) {
  const char* last = nullptr;
  for (const char* p = path; *p; ++p) {
    if (*p == '\\' || *p == '/') last = p;
  }
  return last;
}

}  // namespace

unsigned NormalizePath(unsigned size, const char* source, char* out) {
  if (!source || !out || size == 0) return 0;
  size_t length = std::strlen(source);
  if (size < length + 1) return static_cast<unsigned>(length + 1);

  // p is the write position and never passes the read position, so source and out may be one
  // buffer.
  unsigned p = 0;
  for (const char* s = source; *s; ++s) {
    char c = *s == '\\' ? '/' : *s;
    out[p] = c;
    if (c != '/') {
      ++p;
      continue;
    }
    // Each '/' is written at out[p] on trial, and only advancing p keeps it.
    if (p >= 1 && out[p - 1] == '/') {
      // doubled separator: drop the new one
    } else if (p >= 2 && out[p - 2] == '/' && out[p - 1] == '.') {
      p -= 1;  // "/./" -> "/"
    } else if (p >= 3 && out[p - 3] == '/' && out[p - 2] == '.' && out[p - 1] == '.') {
      // "<segment>/../" -> "": back to the start of the segment before "/..".
      unsigned q = p - 3;
      while (q > 0 && out[q - 1] != '/') --q;
      // For "a/b/../c", p reaches 6 after "a/b/..", q walks back from 3 to 2 past "b", and p
      // becomes 2, so the result is "a/c".
      p = q;
    } else {
      ++p;
    }
  }
  out[p] = '\0';
  return p;
}

std::string JoinPath(const char* const* parts, unsigned count) {
  if (!parts || count == 0) return std::string();

  size_t total = 0;
  bool first = true;
  for (unsigned i = 0; i < count; ++i) {
    if (!parts[i]) continue;
    total += std::strlen(parts[i]) + (first ? 0 : 1);
    first = false;
  }

  // Common joins fit on the stack; only the result string allocates.
  char stackJoined[301];
  char* joined = stackJoined;
  char* heap = nullptr;
  // Up to 300 characters plus the terminator fit on the stack; if the heap fallback cannot be
  // allocated, the result is empty.
  if (total + 1 > sizeof(stackJoined)) {
    heap = new (std::nothrow) char[total + 1];
    if (!heap) return std::string();
    joined = heap;
  }

  size_t at = 0;
  first = true;
  for (unsigned i = 0; i < count; ++i) {
    if (!parts[i]) continue;
    if (!first) joined[at++] = '/';
    size_t n = std::strlen(parts[i]);
    std::memcpy(joined + at, parts[i], n);
    at += n;
    first = false;
  }
  joined[at] = '\0';

  // In place: normalising never writes ahead of the character it reads.
  unsigned n = NormalizePath(static_cast<unsigned>(total + 1), joined, joined);
  std::string result(joined, n);
  delete[] heap;
  return result;
}

std::string JoinPath(std::initializer_list<const char*> parts) {
  return JoinPath(parts.begin(), static_cast<unsigned>(parts.size()));
}

std::string FileNameOf(const char* path) {
  if (!path) return std::string();
  const char* last = LastSeparator(path);
  // A trailing separator gives an empty name, so "dir/" yields "".
  return last ? std::string(last + 1) : std::string();
}

std::string DirectoryOf(const char* path) {
  if (!path) return std::string();
  const char* last = LastSeparator(path);
  return last ? std::string(path, last - path) : std::string();
}

}  // namespace sys
}  // namespace tessar
