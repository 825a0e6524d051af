/*
 * Implements Exception's fixed-size message. Each constructor and the assignment work only on the
 * 256-byte array, with memset and memcpy, so no heap is used.
 */
#include "platform/base/exception.h"

#include <cstring>

namespace tessar {
namespace base {

Exception::Exception() { std::memset(message_, 0, sizeof(message_)); }

Exception::Exception(const char* text) : Exception() {
  if (text) {
    size_t n = std::strlen(text);
    // Longer text is cut at 255 bytes. The last byte stays zero from the delegated constructor, so
    // the message is always terminated.
    if (n > kMessageSize - 1) n = kMessageSize - 1;
    std::memcpy(message_, text, n);
  }
}

Exception::Exception(const Exception& other) {
  std::memcpy(message_, other.message_, sizeof(message_));
}

Exception& Exception::operator=(const Exception& other) {
  std::memcpy(message_, other.message_, sizeof(message_));
  return *this;
}

}  // namespace base
}  // namespace tessar
