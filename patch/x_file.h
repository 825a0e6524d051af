// File-backed streams for the patch engine: the delta is read through an
// XInFile and the rebuilt target written through an XOutFile. Each owns its
// FileStream (open it through stream() or Open) and closes it on
// destruction. Both read or write at the file's current position, which
// advances; a freshly opened file starts at offset 0.
#pragma once

#include <cstdint>

#include "patch/x_stream.h"
#include "platform/sys/file_stream.h"

namespace halcyte {

class XInFile : public xpatch::XInStream {
 public:
  // Opens an existing file for reading (read sharing allowed).
  bool Open(const char* path);
  // Reads up to *length bytes; *length receives the count, 0 at the end.
  // A read that returned less than asked reached the end of the file (it is
  // open with read sharing only: nothing can append to it meanwhile), so the
  // read after it answers 0 without asking the system again.
  bool Read(void* buffer, uint32_t* length) override;
  tessar::sys::FileStream& stream() { return stream_; }

 private:
  tessar::sys::FileStream stream_;
  bool atEnd_ = false;
};

class XOutFile : public xpatch::XOutStream {
 public:
  // Opens the target for writing, creating it and its folders when
  // missing, and empties it: the patch writes it from its first byte, and
  // the tail of an older, longer file must not survive behind the new
  // content.
  bool Open(const char* path);
  bool Write(const void* data, uint32_t length) override;
  // Ends the file at the current position. For a target opened through
  // stream() without truncation, call this after a successful patch so the
  // file holds exactly what was written.
  bool Finish();
  tessar::sys::FileStream& stream() { return stream_; }

 private:
  tessar::sys::FileStream stream_;
};

}  // namespace halcyte
