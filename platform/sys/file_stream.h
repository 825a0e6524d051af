// FileStream: a reference-counted file over an overlapped Win32 handle with
// positioned (ReadAt/WriteAt) and sequential (Read/Write) requests, 64-bit
// offsets, no buffering: every request is one system request of exactly the
// caller's length, waited for on the calling thread. The stream's requests
// share one event, made at the first request: an event per request cost two
// more system calls each, which showed when thousands of small files are
// rebuilt.
//
// Waiting. A request that completes at once returns without an alertable
// wait (the usual case for a local file). One still running is waited for
// alertably on a worker (a Thread's procedure, see
// IsAbortableThread): an abort of the worker cancels the request, waits for
// it to end (its record lives on the caller's stack) and raises
// ThreadExceptionAbort from the request. On any other thread, and on a stream
// set to SetPlainWait(true), the wait is not alertable: no APC runs and
// nothing is thrown in it. Callers that hold a lock, or that read from inside
// a C library's callback, which an exception must not cross, use plain waits.
//
// Threading contract: one thread at a time. Read and Write read, use and move
// the file position in three steps and are not atomic; two streams writing
// one file need an outside lock around seek-to-end + write.
//
// Ownership: a FileStream is a value member or a local; it keeps its
// creator's reference (never deleted through Release) and closes the file in
// its destructor.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/base/ref_count_object.h"
#include "platform/sys/event.h"
#include "platform/sys/scoped_handle.h"

namespace tessar {
namespace sys {

// Bulk data is written in requests of at most this size. Under Wine on Linux
// a write of a megabyte or more makes the page cache take large folios, which
// on a VM whose free memory goes back to the host costs a host fault per page
// (measured: 4.5-5.7 s per GiB in 4 MiB writes, 0.23 s in 256 KiB ones). On
// Windows the pieces cost nothing measurable.
constexpr uint32_t kWritePiece = 256 * 1024;

struct IORequest;

// Told when a request that carries it completes. No request of this system
// carries one; they all complete synchronously.
class IOHandler {
 public:
  virtual void OnComplete(IORequest* request) = 0;

 protected:
  ~IOHandler() = default;
};

// One read or write. The OVERLAPPED record comes first, so the request's
// address is its OVERLAPPED's address.
struct IORequest {
  static constexpr uint32_t kWrite = 1;
  static constexpr uint32_t kRead = 2;

  OVERLAPPED overlapped;
  void* buffer;  // the caller's bytes, not owned
  uint32_t length;
  uint32_t error;  // Win32 error of the completion, 0 for success
  uint32_t transferred;
  IOHandler* handler;  // not owned; NULL for synchronous requests
  uint32_t kind;       // kWrite or kRead

  // Clears every field and takes the event's handle with its lowest bit set
  // (no completion-port notification for this request). The event stays
  // owned by the caller and must outlive the request.
  void Prepare(const Event& event);
};

// Something requests complete against.
class IOPortal {
 public:
  virtual HANDLE GetHandle() const = 0;
  // Stores the outcome in the request and tells its handler, if any.
  virtual void Complete(IORequest* request, DWORD error, DWORD transferred) = 0;

 protected:
  ~IOPortal() = default;
};

class FileStream : public base::RefCountObject, public IOPortal {
 public:
  FileStream() = default;
  ~FileStream() override;

  // Opens path (UTF-8, normalised first; at most 263 bytes) with the
  // CreateFileW values given, always adding FILE_FLAG_OVERLAPPED. Unless
  // disposition is OPEN_EXISTING the missing directories are created first.
  // On an open stream returns true and changes nothing (even for another
  // path). False for a NULL, empty, too long or unconvertible path, or when
  // CreateFileW fails (GetLastError tells why).
  bool Open(const char* path, DWORD disposition, DWORD access, DWORD share,
            DWORD attributes = FILE_ATTRIBUTE_NORMAL, DWORD flags = 0);
  bool Open(const std::string& path, DWORD disposition, DWORD access, DWORD share,
            DWORD attributes = FILE_ATTRIBUTE_NORMAL, DWORD flags = 0) {
    return Open(path.c_str(), disposition, access, share, attributes, flags);
  }
  // Takes an open handle made with FILE_FLAG_OVERLAPPED (the end of a pipe,
  // say, which Open's path rules cannot name). False when the stream is open
  // or the handle is not valid; the handle is closed then.
  bool Adopt(ScopedFileHandle file);
  void Close();
  bool IsOpen() const { return file_.is_valid(); }

  // Moves the file position (FILE_BEGIN, FILE_CURRENT or FILE_END); on
  // success offset receives the new position.
  bool Seek(int64_t& offset, DWORD method);
  // Size of the open file.
  bool GetSize(uint64_t& size) const;

  // One request at an explicit offset; the file position is not used or
  // moved. A read at or beyond the end succeeds with 0 bytes; a read across
  // the end succeeds with the bytes that are there.
  bool ReadAt(void* buffer, uint32_t length, uint64_t offset, uint32_t& transferred);
  bool WriteAt(const void* buffer, uint32_t length, uint64_t offset, uint32_t& transferred);

  // One request at the file position, which then advances by the bytes
  // transferred. A failed request leaves the position where it was.
  bool Read(void* buffer, uint32_t length, uint32_t& transferred);
  bool Write(const void* buffer, uint32_t length, uint32_t& transferred);

  // When set, requests with a handler are still waited for synchronously.
  void SetForceWait(bool force) { forceWait_ = force; }
  // When set, requests never wait alertably, even on a worker (see the file
  // comment).
  void SetPlainWait(bool plain) { plainWait_ = plain; }

  // IOPortal. GetHandle is INVALID_HANDLE_VALUE while closed.
  HANDLE GetHandle() const override { return file_.get(); }
  void Complete(IORequest* request, DWORD error, DWORD transferred) override;

 private:
  bool Request(uint32_t kind, void* buffer, uint32_t length, uint64_t offset,
               uint32_t& transferred);
  bool Sequential(uint32_t kind, void* buffer, uint32_t length, uint32_t& transferred);
  // Waits alertably for the running request; on an abort cancels it, waits
  // for its end and rethrows.
  void AwaitOnWorker(OVERLAPPED* overlapped);
  static void CALLBACK IoCompletionApc(DWORD error, DWORD transferred, OVERLAPPED* overlapped);

  ScopedFileHandle file_;
  // The event every request of this stream waits on; the system resets it
  // when a request begins. Lives until Close.
  Event event_;
  bool forceWait_ = false;
  bool plainWait_ = false;
};

}  // namespace sys
}  // namespace tessar
