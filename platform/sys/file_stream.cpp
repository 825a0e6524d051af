/*
 * FileStream issues every read and write as one overlapped system request through Request, then
 * waits for its result on the calling thread with GetOverlappedResult. Read and Write go through
 * Sequential, which takes the file position, calls Request at that offset and moves the position
 * by the bytes moved. All requests share the stream's one manual-reset event. On an abortable
 * worker, AwaitOnWorker waits for a request that is still running. The stream keeps no state
 * between requests except the handle, the event and the two wait flags.
 */
#include "platform/sys/file_stream.h"

#include <cstring>
#include <utility>

#include "platform/sys/alertable.h"
#include "platform/sys/file_ops.h"
#include "platform/sys/path.h"
#include "platform/sys/thread.h"
#include "platform/sys/wide_path.h"

namespace tessar {
namespace sys {

void IORequest::Prepare(const Event& event) {
  // The OVERLAPPED record must start zeroed before it is issued, and handler must start as NULL.
  std::memset(this, 0, sizeof(*this));
  HANDLE h = event.GetHandle();
  if (h) h = reinterpret_cast<HANDLE>(reinterpret_cast<ULONG_PTR>(h) | 1);
  overlapped.hEvent = h;
}

FileStream::~FileStream() { Close(); }

bool FileStream::Open(const char* path, DWORD disposition, DWORD access, DWORD share,
                      DWORD attributes, DWORD flags) {
  if (file_.is_valid()) return true;
  char normal[kPathBufferSize];
  unsigned n = NormalizePath(kPathBufferSize, path, normal);
  // A result equal to the buffer size means the normalised path left no room for its terminator.
  if (n == 0 || n >= kPathBufferSize) return false;
  if (disposition != OPEN_EXISTING) {
    std::string dir = DirectoryOf(normal);
    // The result is not checked; CreateFileW then decides whether the open succeeds.
    if (!dir.empty()) CreateDirs(dir.c_str());
  }
  WidePathBuffer wide;
  if (!ToWidePath(normal, wide)) return false;
  HANDLE h = ::CreateFileW(wide, access, share, nullptr, disposition,
                           attributes | flags | FILE_FLAG_OVERLAPPED, nullptr);
  file_.reset(h);
  return file_.is_valid();
}

bool FileStream::Adopt(ScopedFileHandle file) {
  if (file_.is_valid() || !file.is_valid()) return false;
  file_ = std::move(file);
  return true;
}

void FileStream::Close() {
  file_.reset();
  // The event goes with the handle; the next request on a reopened stream makes a new one.
  event_.Attach(nullptr);
}

bool FileStream::Seek(int64_t& offset, DWORD method) {
  if (!file_.is_valid()) return false;
  LARGE_INTEGER distance;
  LARGE_INTEGER position;
  distance.QuadPart = offset;
  if (!::SetFilePointerEx(file_.get(), distance, &position, method)) return false;
  offset = position.QuadPart;
  return true;
}

bool FileStream::GetSize(uint64_t& size) const {
  if (!file_.is_valid()) return false;
  LARGE_INTEGER s;
  if (!::GetFileSizeEx(file_.get(), &s)) return false;
  // GetFileSizeEx reports a signed value; a valid size is never negative, so the cast keeps it.
  size = static_cast<uint64_t>(s.QuadPart);
  return true;
}

bool FileStream::ReadAt(void* buffer, uint32_t length, uint64_t offset, uint32_t& transferred) {
  return Request(IORequest::kRead, buffer, length, offset, transferred);
}

bool FileStream::WriteAt(const void* buffer, uint32_t length, uint64_t offset,
                         uint32_t& transferred) {
  return Request(IORequest::kWrite, const_cast<void*>(buffer), length, offset, transferred);
}

bool FileStream::Read(void* buffer, uint32_t length, uint32_t& transferred) {
  return Sequential(IORequest::kRead, buffer, length, transferred);
}

bool FileStream::Write(const void* buffer, uint32_t length, uint32_t& transferred) {
  return Sequential(IORequest::kWrite, const_cast<void*>(buffer), length, transferred);
}

void FileStream::Complete(IORequest* request, DWORD error, DWORD transferred) {
  request->error = error;
  request->transferred = transferred;
  if (request->handler) request->handler->OnComplete(request);
}

bool FileStream::Request(uint32_t kind, void* buffer, uint32_t length, uint64_t offset,
                         uint32_t& transferred) {
  // A zero length is allowed and is issued as a request like any other.
  if (!file_.is_valid() || !buffer) return false;
  if (!event_.IsValid()) {
    // Manual reset, not signalled. GetOverlappedResult waits on this event, and the system resets
    // it when each request starts.
    event_.Attach(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event_.IsValid()) return false;
  }

  IORequest request;
  request.Prepare(event_);
  request.buffer = buffer;
  request.length = length;
  request.kind = kind;
  request.overlapped.Offset = static_cast<DWORD>(offset);
  // The 64-bit offset is split into two halves. For example, 0x100000010 gives Offset 0x10 and
  // OffsetHigh 1.
  request.overlapped.OffsetHigh = static_cast<DWORD>(offset >> 32);

  BOOL issued;
  if (!request.handler || forceWait_) {
    if (kind == IORequest::kRead) {
      // No byte count is taken here; with an OVERLAPPED the count comes from GetOverlappedResult
      // below.
      issued = ::ReadFile(file_.get(), buffer, length, nullptr, &request.overlapped);
    } else {
      issued = ::WriteFile(file_.get(), buffer, length, nullptr, &request.overlapped);
    }
  } else if (kind == IORequest::kRead) {
    issued = ::ReadFileEx(file_.get(), buffer, length, &request.overlapped, &IoCompletionApc);
  } else {
    issued = ::WriteFileEx(file_.get(), buffer, length, &request.overlapped, &IoCompletionApc);
  }
  if (!issued) {
    DWORD error = ::GetLastError();
    if (error == ERROR_HANDLE_EOF && kind == IORequest::kRead) {
      // Some systems refuse a read at the end at once instead of completing
      // it with 0 bytes; the wait below then sees a finished request.
      event_.Set();
    } else if (error != ERROR_IO_PENDING) {
      return false;
    } else if (!plainWait_ && IsAbortableThread()) {
      AwaitOnWorker(&request.overlapped);
    }
  }

  DWORD bytes = 0;
  DWORD error = 0;
  // This wait blocks until the request ends. An end-of-file error counts as success with the bytes
  // reported, usually 0.
  if (!::GetOverlappedResult(file_.get(), &request.overlapped, &bytes, TRUE)) {
    error = ::GetLastError();
    if (error != ERROR_HANDLE_EOF) {
      // The handler hears of the failure as well. The last error is set again afterwards, because
      // Complete may have changed it.
      Complete(&request, error, bytes);
      ::SetLastError(error);
      return false;
    }
  }
  Complete(&request, error, bytes);
  transferred = request.transferred;
  return true;
}

bool FileStream::Sequential(uint32_t kind, void* buffer, uint32_t length, uint32_t& transferred) {
  if (!file_.is_valid()) return false;
  LARGE_INTEGER zero;
  LARGE_INTEGER current;
  zero.QuadPart = 0;
  // A move of zero from FILE_CURRENT only reads the position.
  if (!::SetFilePointerEx(file_.get(), zero, &current, FILE_CURRENT)) return false;
  uint32_t done = 0;
  if (!Request(kind, buffer, length, static_cast<uint64_t>(current.QuadPart), done)) return false;
  transferred = done;
  LARGE_INTEGER next;
  // For example, a position of 100 with 40 bytes moved gives 140. If this seek fails, transferred
  // is already set but the call returns false.
  next.QuadPart = current.QuadPart + done;
  return ::SetFilePointerEx(file_.get(), next, nullptr, FILE_BEGIN) != FALSE;
}

void FileStream::AwaitOnWorker(OVERLAPPED* overlapped) {
  try {
    // Other APCs (a timer's callback) end the wait early: wait on. A failed
    // wait falls through to GetOverlappedResult's plain one.
    while (AlertableWait(event_.GetHandle(), INFINITE) == WAIT_IO_COMPLETION) {
    }
  } catch (const ThreadExceptionAbort&) {
    // The system writes the request's record on the caller's stack until the
    // request ends, so it must end before the exception leaves this frame.
    // CancelIo cancels this thread's requests on the file, which issued it.
    ::CancelIo(file_.get());
    // The outcome of the cancelled request does not matter; the call only waits until the record
    // is released.
    DWORD ignored = 0;
    ::GetOverlappedResult(file_.get(), overlapped, &ignored, TRUE);
    throw;
  }
}

// Completion routine for ReadFileEx and WriteFileEx. The system runs it as an APC on the issuing
// thread during an alertable wait.
void CALLBACK FileStream::IoCompletionApc(DWORD error, DWORD transferred, OVERLAPPED* overlapped) {
  if (!overlapped) return;
  IORequest* request = reinterpret_cast<IORequest*>(overlapped);
  request->error = error;
  request->transferred = transferred;
  if (request->handler) request->handler->OnComplete(request);
}

}  // namespace sys
}  // namespace tessar
