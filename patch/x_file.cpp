#include "patch/x_file.h"

#include <windows.h>

namespace halcyte {

bool XInFile::Open(const char* path) {
  return stream_.Open(path, OPEN_EXISTING, GENERIC_READ, FILE_SHARE_READ, FILE_ATTRIBUTE_NORMAL, 0);
}

bool XInFile::Read(void* buffer, uint32_t* length) {
  if (atEnd_ && *length != 0) {
    *length = 0;
    return true;
  }
  uint32_t transferred = 0;
  bool ok = stream_.Read(buffer, *length, transferred);
  if (ok && transferred < *length) atEnd_ = true;
  *length = ok ? transferred : 0;
  return ok;
}

bool XOutFile::Open(const char* path) {
  return stream_.Open(path, OPEN_ALWAYS, GENERIC_WRITE, FILE_SHARE_READ, FILE_ATTRIBUTE_NORMAL,
                      0) &&
         Finish();
}

bool XOutFile::Write(const void* data, uint32_t length) {
  const char* p = static_cast<const char*>(data);
  while (length > 0) {
    uint32_t piece = length > tessar::sys::kWritePiece ? tessar::sys::kWritePiece : length;
    uint32_t transferred = 0;
    // A short write is a failure: the engine hands over each window once.
    if (!stream_.Write(p, piece, transferred) || transferred != piece) return false;
    p += piece;
    length -= piece;
  }
  return true;
}

bool XOutFile::Finish() {
  // SetEndOfFile works from the handle's file pointer, which the stream
  // keeps at its position.
  return stream_.IsOpen() && SetEndOfFile(stream_.GetHandle()) != FALSE;
}

}  // namespace halcyte
