#include "platform/sys/file_stream.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "platform/sys/alertable.h"
#include "platform/sys/file_ops.h"
#include "platform/sys/thread.h"
#include "tests/support/scratch_dir.h"

namespace tessar {
namespace sys {
namespace {

using tollivo_test::ReadWholeFile;
using tollivo_test::ScratchDir;
using tollivo_test::WriteWholeFile;

const DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

int64_t Position(FileStream& stream) {
  int64_t offset = 0;
  EXPECT_TRUE(stream.Seek(offset, FILE_CURRENT));
  return offset;
}

TEST(FileStreamTest, StartsClosedWithOneReference) {
  FileStream stream;
  EXPECT_FALSE(stream.IsOpen());
  EXPECT_EQ(INVALID_HANDLE_VALUE, stream.GetHandle());
  EXPECT_EQ(1, stream.GetRefCount());
}

TEST(FileStreamTest, SequentialReadsAtAndBeyondEnd) {
  ScratchDir dir;
  ASSERT_TRUE(WriteWholeFile(dir / "f15", "0123456789abcde"));
  FileStream stream;
  ASSERT_TRUE(stream.Open(dir / "f15", OPEN_EXISTING, GENERIC_READ, FILE_SHARE_READ));
  char buf[16] = {};
  uint32_t got = 99;
  ASSERT_TRUE(stream.Read(buf, 10, got));
  EXPECT_EQ(10u, got);
  EXPECT_EQ("0123456789", std::string(buf, 10));
  ASSERT_TRUE(stream.Read(buf, 10, got));
  EXPECT_EQ(5u, got);
  EXPECT_EQ("abcde", std::string(buf, 5));
  got = 99;
  ASSERT_TRUE(stream.Read(buf, 10, got));
  EXPECT_EQ(0u, got);
  EXPECT_EQ(15, Position(stream));
  got = 99;
  ASSERT_TRUE(stream.Read(buf, 10, got));  // still 0 at the end, again
  EXPECT_EQ(0u, got);
}

TEST(FileStreamTest, PositionedReadsAtAcrossAndBeyondEnd) {
  ScratchDir dir;
  ASSERT_TRUE(WriteWholeFile(dir / "f", "0123456789"));
  FileStream stream;
  ASSERT_TRUE(stream.Open(dir / "f", OPEN_EXISTING, GENERIC_READ, FILE_SHARE_READ));
  char buf[16] = {};
  uint32_t got = 0;
  ASSERT_TRUE(stream.ReadAt(buf, 4, 3, got));
  EXPECT_EQ(4u, got);
  EXPECT_EQ("3456", std::string(buf, 4));
  ASSERT_TRUE(stream.ReadAt(buf, 8, 6, got));  // across the end
  EXPECT_EQ(4u, got);
  EXPECT_EQ("6789", std::string(buf, 4));
  got = 99;
  ASSERT_TRUE(stream.ReadAt(buf, 8, 10, got));  // exactly at the end
  EXPECT_EQ(0u, got);
  got = 99;
  ASSERT_TRUE(stream.ReadAt(buf, 8, 1000, got));  // beyond it
  EXPECT_EQ(0u, got);
  got = 99;
  ASSERT_TRUE(stream.ReadAt(buf, 8, 0x100000005ull, got));  // beyond 4 GiB: high half used
  EXPECT_EQ(0u, got);
  // Positioned requests leave the position alone.
  EXPECT_EQ(0, Position(stream));
}

TEST(FileStreamTest, SeekToEndThenWriteAppends) {
  ScratchDir dir;
  ASSERT_TRUE(WriteWholeFile(dir / "log", "first line\n"));
  FileStream stream;
  ASSERT_TRUE(stream.Open(dir / "log", OPEN_ALWAYS, GENERIC_WRITE, FILE_SHARE_READ));
  int64_t offset = 0;
  ASSERT_TRUE(stream.Seek(offset, FILE_END));
  EXPECT_EQ(11, offset);
  uint32_t wrote = 0;
  ASSERT_TRUE(stream.Write("second\n", 7, wrote));
  EXPECT_EQ(7u, wrote);
  EXPECT_EQ(18, Position(stream));
  stream.Close();
  EXPECT_EQ("first line\nsecond\n", ReadWholeFile(dir / "log"));
}

TEST(FileStreamTest, SequentialWritesAdvanceAndWriteAtDoesNot) {
  ScratchDir dir;
  FileStream stream;
  ASSERT_TRUE(stream.Open(dir / "w", CREATE_ALWAYS, GENERIC_READ | GENERIC_WRITE, 0));
  uint32_t n = 0;
  ASSERT_TRUE(stream.Write("abc", 3, n));
  ASSERT_TRUE(stream.Write("def", 3, n));
  EXPECT_EQ(6, Position(stream));
  ASSERT_TRUE(stream.WriteAt("XY", 2, 1, n));
  EXPECT_EQ(2u, n);
  EXPECT_EQ(6, Position(stream));
  ASSERT_TRUE(stream.WriteAt("Z", 1, 9, n));  // beyond the end: the file grows
  uint64_t size = 0;
  ASSERT_TRUE(stream.GetSize(size));
  EXPECT_EQ(10u, size);
  int64_t start = 0;
  ASSERT_TRUE(stream.Seek(start, FILE_BEGIN));
  char buf[16] = {};
  ASSERT_TRUE(stream.Read(buf, sizeof(buf), n));
  ASSERT_EQ(10u, n);
  EXPECT_EQ(std::string("aXYdef\0\0\0Z", 10), std::string(buf, 10));
}

TEST(FileStreamTest, FailedRequestLeavesPosition) {
  ScratchDir dir;
  FileStream stream;
  ASSERT_TRUE(stream.Open(dir / "wo", CREATE_ALWAYS, GENERIC_WRITE, 0));
  uint32_t n = 0;
  ASSERT_TRUE(stream.Write("12345", 5, n));
  char buf[4];
  n = 77;
  EXPECT_FALSE(stream.Read(buf, sizeof(buf), n));  // no read access
  EXPECT_EQ(77u, n);
  EXPECT_EQ(5, Position(stream));
}

TEST(FileStreamTest, OpenCreatesMissingDirectoriesExceptForOpenExisting) {
  ScratchDir dir;
  FileStream missing;
  EXPECT_FALSE(missing.Open(dir / "no/such/file.txt", OPEN_EXISTING, GENERIC_READ, kShareAll));
  EXPECT_FALSE(missing.IsOpen());
  EXPECT_FALSE(IsDirectory(dir / "no"));

  const DWORD dispositions[] = {CREATE_ALWAYS, CREATE_NEW, OPEN_ALWAYS};
  int i = 0;
  for (DWORD disposition : dispositions) {
    std::string path = dir.path() + "\\d" + std::to_string(i++) + "\\x\\y\\file.txt";
    FileStream stream;
    EXPECT_TRUE(stream.Open(path, disposition, GENERIC_WRITE, 0)) << disposition;
    EXPECT_TRUE(IsFile(path)) << disposition;
  }
  // TRUNCATE_EXISTING needs the file: the directories appear, the open fails.
  FileStream truncate;
  EXPECT_FALSE(truncate.Open(dir / "t/file.txt", TRUNCATE_EXISTING, GENERIC_WRITE, 0));
  EXPECT_TRUE(IsDirectory(dir / "t"));
}

TEST(FileStreamTest, OpenOnAnOpenStreamKeepsTheFirstFile) {
  ScratchDir dir;
  FileStream stream;
  ASSERT_TRUE(stream.Open(dir / "first", CREATE_ALWAYS, GENERIC_WRITE, 0));
  HANDLE first = stream.GetHandle();
  EXPECT_TRUE(stream.Open(dir / "second", CREATE_ALWAYS, GENERIC_WRITE, 0));
  EXPECT_EQ(first, stream.GetHandle());
  EXPECT_FALSE(IsFile(dir / "second"));
  uint32_t n = 0;
  ASSERT_TRUE(stream.Write("one", 3, n));
  stream.Close();
  EXPECT_EQ("one", ReadWholeFile(dir / "first"));
  // Closed again: a new Open takes the new path.
  EXPECT_TRUE(stream.Open(dir / "second", CREATE_ALWAYS, GENERIC_WRITE, 0));
  EXPECT_TRUE(IsFile(dir / "second"));
}

TEST(FileStreamTest, OpenRejectsBadPaths) {
  FileStream stream;
  EXPECT_FALSE(stream.Open(static_cast<const char*>(nullptr), OPEN_ALWAYS, GENERIC_WRITE, 0));
  EXPECT_FALSE(stream.Open("", OPEN_ALWAYS, GENERIC_WRITE, 0));
  ScratchDir dir;
  std::string longPath = dir.path() + "/" + std::string(264, 'n');
  EXPECT_FALSE(stream.Open(longPath, CREATE_ALWAYS, GENERIC_WRITE, 0));
  EXPECT_FALSE(stream.IsOpen());
}

TEST(FileStreamTest, PathIsNormalisedAndMayBeUnicode) {
  ScratchDir dir;
  // 托利沃\..\游戏\.\文件.txt
  std::string messy = dir.path() +
                      "\\\xe6\x89\x98\xe5\x88\xa9\xe6\xb2\x83\\..\\\xe6\xb8\xb8\xe6\x88\x8f\\.\\"
                      "\xe6\x96\x87\xe4\xbb\xb6.txt";
  FileStream stream;
  ASSERT_TRUE(stream.Open(messy, CREATE_ALWAYS, GENERIC_WRITE, 0));
  uint32_t n = 0;
  ASSERT_TRUE(stream.Write("u", 1, n));
  stream.Close();
  EXPECT_EQ("u", ReadWholeFile(dir / "\xe6\xb8\xb8\xe6\x88\x8f/\xe6\x96\x87\xe4\xbb\xb6.txt"));
}

TEST(FileStreamTest, RequestsFailWhenClosedOrWithoutBuffer) {
  FileStream closed;
  char buf[4];
  uint32_t n = 5;
  int64_t offset = 0;
  EXPECT_FALSE(closed.Read(buf, 4, n));
  EXPECT_FALSE(closed.Write(buf, 4, n));
  EXPECT_FALSE(closed.ReadAt(buf, 4, 0, n));
  EXPECT_FALSE(closed.WriteAt(buf, 4, 0, n));
  EXPECT_FALSE(closed.Seek(offset, FILE_BEGIN));
  EXPECT_EQ(5u, n);

  ScratchDir dir;
  FileStream stream;
  ASSERT_TRUE(stream.Open(dir / "f", CREATE_ALWAYS, GENERIC_READ | GENERIC_WRITE, 0));
  EXPECT_FALSE(stream.ReadAt(nullptr, 4, 0, n));
  EXPECT_FALSE(stream.Write(nullptr, 4, n));
  EXPECT_EQ(0, Position(stream));
}

TEST(FileStreamTest, LargeRequestRoundTrip) {
  ScratchDir dir;
  std::string data(3 * 1024 * 1024 + 17, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 131 + (i >> 9));
  FileStream stream;
  ASSERT_TRUE(stream.Open(dir / "big", CREATE_ALWAYS, GENERIC_READ | GENERIC_WRITE, 0));
  uint32_t n = 0;
  ASSERT_TRUE(stream.Write(data.data(), static_cast<uint32_t>(data.size()), n));
  EXPECT_EQ(data.size(), n);
  std::string back(data.size(), '\0');
  ASSERT_TRUE(stream.ReadAt(&back[0], static_cast<uint32_t>(back.size()), 0, n));
  EXPECT_EQ(data.size(), n);
  EXPECT_TRUE(data == back);
}

struct RecordingHandler : IOHandler {
  void OnComplete(IORequest* request) override {
    ++calls;
    last = request;
  }
  int calls = 0;
  IORequest* last = nullptr;
};

TEST(IORequestTest, PrepareTagsTheEventHandle) {
  Event event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  ASSERT_TRUE(event.IsValid());
  IORequest request;
  std::memset(&request, 0xAB, sizeof(request));
  request.Prepare(event);
  EXPECT_EQ(reinterpret_cast<ULONG_PTR>(event.GetHandle()) | 1,
            reinterpret_cast<ULONG_PTR>(request.overlapped.hEvent));
  EXPECT_EQ(nullptr, request.buffer);
  EXPECT_EQ(0u, request.length);
  EXPECT_EQ(nullptr, request.handler);
  EXPECT_EQ(0u, request.overlapped.Offset);
  EXPECT_EQ(static_cast<void*>(&request), static_cast<void*>(&request.overlapped));

  Event none;
  request.Prepare(none);
  EXPECT_EQ(nullptr, request.overlapped.hEvent);
}

TEST(IORequestTest, CompleteStoresResultAndTellsTheHandler) {
  FileStream stream;
  Event none;
  IORequest request;
  request.Prepare(none);
  stream.Complete(&request, ERROR_HANDLE_EOF, 12);
  EXPECT_EQ(static_cast<uint32_t>(ERROR_HANDLE_EOF), request.error);
  EXPECT_EQ(12u, request.transferred);

  RecordingHandler handler;
  request.handler = &handler;
  stream.Complete(&request, 0, 3);
  EXPECT_EQ(1, handler.calls);
  EXPECT_EQ(&request, handler.last);
  EXPECT_EQ(0u, request.error);
  EXPECT_EQ(3u, request.transferred);
}

// ---- Waiting for a request that is still running ----
//
// A write far larger than a pipe's buffer runs until the other end has read
// it, so the writer really waits; the first byte read at the other end shows
// that the write was issued and still runs.

const uint32_t kPipeBuffer = 4096;
const uint32_t kLongWrite = 256 * 1024;
// Generous: an aborted worker ends long before. Only a worker stuck in its
// wait runs into it.
const DWORD kEndLimitMs = 30000;

// A pipe: the test reads its server end (blocking); the stream writes the
// client end, made with FILE_FLAG_OVERLAPPED.
struct Pipe {
  bool Make() {
    static volatile LONG counter = 0;
    wchar_t name[96];
    std::swprintf(name, 96, L"\\\\.\\pipe\\tollivo-file-stream-%lu-%ld", ::GetCurrentProcessId(),
                  ::InterlockedIncrement(&counter));
    server.reset(::CreateNamedPipeW(name, PIPE_ACCESS_INBOUND,
                                    PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, kPipeBuffer,
                                    kPipeBuffer, 0, nullptr));
    if (!server.is_valid()) return false;
    ScopedFileHandle client(::CreateFileW(name, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                          FILE_FLAG_OVERLAPPED, nullptr));
    if (!client.is_valid()) return false;
    if (!::ConnectNamedPipe(server.get(), nullptr) && ::GetLastError() != ERROR_PIPE_CONNECTED) {
      return false;
    }
    return stream.Adopt(std::move(client));
  }

  // Reads n bytes from the server end (fewer when the pipe breaks first).
  uint32_t Read(uint32_t n) {
    std::string buffer(16384, '\0');
    uint32_t total = 0;
    while (total < n) {
      DWORD want = n - total < buffer.size() ? n - total : static_cast<DWORD>(buffer.size());
      DWORD got = 0;
      if (!::ReadFile(server.get(), &buffer[0], want, &got, nullptr) || got == 0) break;
      total += got;
    }
    return total;
  }

  ScopedFileHandle server;
  FileStream stream;  // closed before the server end
};

// Sets a flag when destroyed: shows that an abort unwound the worker's stack.
struct UnwindProbe {
  explicit UnwindProbe(volatile LONG* flag) : flag_(flag) {}
  ~UnwindProbe() { ::InterlockedExchange(flag_, 1); }
  volatile LONG* flag_;
};

struct CloseUnlessDone {
  ~CloseUnlessDone() {
    if (!done) stream->Close();
  }
  FileStream* stream;
  bool done = false;
};

// A worker that makes the long write, then waits alertably: where an abort
// that the write's wait did not take is thrown.
class PipeWriter {
 public:
  explicit PipeWriter(FileStream* stream) : stream_(stream), data_(kLongWrite, 'w') {
    proc_.Bind(this, &PipeWriter::Run);
  }

  void Run() {
    UnwindProbe probe(&unwound_);
    uint32_t written = 0;
    bool ok;
    {
      // A write that throws closes the pipe, so the test's reads of the rest
      // end instead of waiting for data that will never come.
      CloseUnlessDone guard{stream_};
      ok = stream_->WriteAt(&data_[0], kLongWrite, 0, written);
      guard.done = true;
    }
    ::InterlockedExchange(&written_, static_cast<LONG>(written));
    ::InterlockedExchange(&returned_, ok ? 1 : 2);
    AlertableSleep(kEndLimitMs);
    ::InterlockedExchange(&finishedNormally_, 1);
  }

  ThreadProcAdapter<PipeWriter> proc_;
  volatile LONG unwound_ = 0;
  volatile LONG returned_ = 0;  // 1: the write returned true, 2: false
  volatile LONG written_ = 0;
  volatile LONG finishedNormally_ = 0;

 private:
  FileStream* stream_;
  std::string data_;
};

// Waits for the worker to end (kEndLimitMs at most) and returns its exit code
// (STILL_ACTIVE when it did not end).
DWORD EndOf(Thread& thread) {
  if (::WaitForSingleObject(thread.GetHandle(), kEndLimitMs) != WAIT_OBJECT_0) return STILL_ACTIVE;
  DWORD code = 0;
  ::GetExitCodeThread(thread.GetHandle(), &code);
  return code;
}

struct AbortRow {
  const char* name;
  bool plainWait;
};

const AbortRow kAbortRows[] = {
    // The abort ends the running write: cancelled, then ThreadExceptionAbort
    // leaves the request and unwinds the worker.
    {"AbortEndsTheRunningWrite", false},
    // A plain wait lets the write finish; the abort is thrown at the worker's
    // next alertable wait.
    {"PlainWaitFinishesTheWriteFirst", true},
};

TEST(FileStreamWaitTest, AbortOfAWorkerDuringARunningWrite) {
  for (const AbortRow& row : kAbortRows) {
    SCOPED_TRACE(row.name);
    Pipe pipe;
    ASSERT_TRUE(pipe.Make());
    pipe.stream.SetPlainWait(row.plainWait);
    PipeWriter writer(&pipe.stream);
    Thread thread;
    ASSERT_TRUE(thread.Start(&writer.proc_));
    thread.Resume();
    ASSERT_EQ(1u, pipe.Read(1));
    EXPECT_EQ(0, writer.returned_);
    thread.Abort();
    DWORD code;
    if (row.plainWait) {
      EXPECT_EQ(kLongWrite - 1, pipe.Read(kLongWrite - 1));
      code = EndOf(thread);
      EXPECT_EQ(1, writer.returned_);
      EXPECT_EQ(static_cast<LONG>(kLongWrite), writer.written_);
    } else {
      code = EndOf(thread);
      EXPECT_NE(STILL_ACTIVE, code) << "the abort did not end the running write";
      // A write stuck in its wait ends once the pipe is read.
      if (code == STILL_ACTIVE) pipe.Read(kLongWrite - 1);
      EXPECT_EQ(0, writer.returned_) << "the write returned instead of throwing";
    }
    EXPECT_EQ(Thread::kExitAborted, code);
    EXPECT_EQ(1, writer.unwound_);
    EXPECT_EQ(0, writer.finishedNormally_);
    thread.Join();
  }
}

void CALLBACK CountApc(ULONG_PTR arg) { ::InterlockedIncrement(reinterpret_cast<LONG*>(arg)); }

// The pipe's reader for a write made on the test's own thread.
class PipeReader {
 public:
  explicit PipeReader(Pipe* pipe) : pipe_(pipe) { proc_.Bind(this, &PipeReader::Run); }
  void Run() { ::InterlockedExchange(&read_, static_cast<LONG>(pipe_->Read(kLongWrite))); }

  ThreadProcAdapter<PipeReader> proc_;
  volatile LONG read_ = 0;

 private:
  Pipe* pipe_;
};

// Off a worker (here the test's main thread, as the dialog's) the wait is not
// alertable: an APC queued before it, like the dialog's timer callbacks, runs
// only at the thread's next alertable wait, and nothing is thrown.
TEST(FileStreamWaitTest, OffAWorkerARunningWriteRunsNoApc) {
  ASSERT_FALSE(IsAbortableThread());
  Pipe pipe;
  ASSERT_TRUE(pipe.Make());
  PipeReader reader(&pipe);
  Thread thread;
  ASSERT_TRUE(thread.Start(&reader.proc_));
  thread.Resume();
  volatile LONG apcs = 0;
  ASSERT_TRUE(::QueueUserAPC(&CountApc, ::GetCurrentThread(),
                             reinterpret_cast<ULONG_PTR>(const_cast<LONG*>(&apcs))));
  std::string data(kLongWrite, 'm');
  uint32_t written = 0;
  EXPECT_TRUE(pipe.stream.WriteAt(&data[0], kLongWrite, 0, written));
  EXPECT_EQ(kLongWrite, written);
  EXPECT_EQ(0, apcs) << "an APC ran inside the file wait";
  EXPECT_EQ(static_cast<DWORD>(WAIT_IO_COMPLETION), ::SleepEx(0, TRUE));
  EXPECT_EQ(1, apcs);
  thread.Join();
  EXPECT_EQ(static_cast<LONG>(kLongWrite), reader.read_);
}

TEST(FileStreamTest, AdoptTakesAnOpenHandleOnlyWhenClosed) {
  Pipe pipe;
  ASSERT_TRUE(pipe.Make());
  EXPECT_TRUE(pipe.stream.IsOpen());
  ScopedFileHandle other(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  EXPECT_FALSE(pipe.stream.Adopt(std::move(other)));
  FileStream closed;
  EXPECT_FALSE(closed.Adopt(ScopedFileHandle()));
  EXPECT_FALSE(closed.IsOpen());
}

}  // namespace
}  // namespace sys
}  // namespace tessar
