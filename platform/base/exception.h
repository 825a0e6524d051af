// The library's exception type: a fixed 256-byte message, copied whole.
// The only exception thrown in this system is the thread abort
// (tessar::sys::ThreadExceptionAbort, platform/sys/thread.h).
#pragma once

#include "platform/base/ref_count_object.h"

namespace tessar {
namespace base {

class Exception : public BaseObject {
 public:
  static constexpr unsigned kMessageSize = 256;

  // Empty message (all bytes zero).
  Exception();
  // Copies at most kMessageSize - 1 bytes of text; NULL gives an empty message.
  explicit Exception(const char* text);
  Exception(const Exception& other);
  Exception& operator=(const Exception& other);
  virtual ~Exception() = default;

  // NUL-terminated message text.
  const char* Message() const { return message_; }

 private:
  char message_[kMessageSize];
};

}  // namespace base
}  // namespace tessar
