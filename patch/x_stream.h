// The byte streams the patch engine reads a delta from and writes a target
// to. Implementations decide where the bytes live (files: patch/x_file.h;
// memory: the tests). One virtual operation each, no virtual destructor:
// the engine never owns a stream.
#pragma once

#include <cstdint>

namespace xpatch {

class XInStream {
 public:
  // On entry *length is the buffer's capacity; on return the bytes
  // delivered, 0 at the end of the input. false is a read error.
  virtual bool Read(void* buffer, uint32_t* length) = 0;

 protected:
  ~XInStream() = default;
};

class XOutStream {
 public:
  // Stores all `length` bytes; false when they could not be stored.
  virtual bool Write(const void* data, uint32_t length) = 0;

 protected:
  ~XOutStream() = default;
};

}  // namespace xpatch
