#include "patch/x_patch.h"

#include <gtest/gtest.h>

#include <string>

#include "patch/x_file.h"
#include "platform/sys/alertable.h"
#include "platform/sys/thread.h"
#include "tests/patch/patch_test_util.h"
#include "tests/support/scratch_dir.h"

namespace {

#include "tests/patch/fixtures.inc"

using patch_test::MemoryIn;
using patch_test::MemoryOut;
using patch_test::RecordingCallback;
using tollivo_test::ScratchDir;
using xpatch::XPatch;

std::string Bytes(const unsigned char* data, size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

class XPatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    emptySource_ = dir_ / "NIL_FILE";
    ASSERT_TRUE(tollivo_test::WriteWholeFile(emptySource_, ""));
  }

  // Runs one patch against the empty source.
  int Run(const std::string& delta, MemoryOut* out, RecordingCallback* callback = nullptr,
          uint32_t chunk = UINT32_MAX) {
    MemoryIn in(delta, chunk);
    return RunWith(&in, out, callback);
  }

  int RunWith(MemoryIn* in, MemoryOut* out, RecordingCallback* callback = nullptr,
              const std::string* source = nullptr) {
    XPatch::Params params;
    params.in = in;
    params.out = out;
    params.sourcePath = source != nullptr ? source->c_str() : emptySource_.c_str();
    params.callback = callback;
    return patch_.Patch(&params);
  }

  ScratchDir dir_;
  std::string emptySource_;
  XPatch patch_;
};

TEST_F(XPatchTest, SetStreamChecksArgumentsAndSource) {
  MemoryIn in("");
  MemoryOut out;
  EXPECT_FALSE(patch_.SetStream(nullptr, &in, &out));
  EXPECT_FALSE(patch_.SetStream(emptySource_.c_str(), nullptr, &out));
  EXPECT_FALSE(patch_.SetStream(emptySource_.c_str(), &in, nullptr));
  EXPECT_FALSE(patch_.SetStream((dir_ / "missing").c_str(), &in, &out));
  EXPECT_TRUE(patch_.SetStream(emptySource_.c_str(), &in, &out));
  patch_.Release();
}

TEST_F(XPatchTest, MissingSourceFailsThePatch) {
  MemoryIn in(Bytes(kTextDelta, kTextDeltaSize));
  MemoryOut out;
  std::string missing = dir_ / "missing";
  EXPECT_EQ(XPatch::kFailure, RunWith(&in, &out, nullptr, &missing));
  EXPECT_EQ(0, in.calls);
}

struct WholeTargetCase {
  const char* name;
  const unsigned char* delta;
  size_t deltaSize;
  std::string (*target)();
};

std::string EmptyTarget() { return std::string(); }
std::string OneByteTarget() { return "A"; }
std::string MultiWindowTarget() { return patch_test::Periodic(4093, 17 * 1024 * 1024 + 123, 11); }
// kWideDelta's VCDIFF is as long as its target (20 MiB of ADDs in three
// windows, in six XZ blocks): far past the 2 MiB after which the
// engine decodes its XZ on a second thread.
std::string WideTarget() { return patch_test::Periodic(1021, kWideTargetSize, 13); }
std::string WideDelta() { return Bytes(kWideDelta, kWideDeltaSize); }

const WholeTargetCase kWholeTargets[] = {
    {"empty", kEmptyDelta, kEmptyDeltaSize, EmptyTarget},
    {"one byte", kOneByteDelta, kOneByteDeltaSize, OneByteTarget},
    {"text", kTextDelta, kTextDeltaSize, patch_test::TextTarget},
    {"three windows", kMultiWindowDelta, kMultiWindowDeltaSize, MultiWindowTarget},
    {"20 MiB of VCDIFF", kWideDelta, kWideDeltaSize, WideTarget},
};

TEST_F(XPatchTest, RebuildsWholeTargetsFromTheEmptySource) {
  for (const WholeTargetCase& c : kWholeTargets) {
    SCOPED_TRACE(c.name);
    MemoryOut out;
    RecordingCallback callback;
    ASSERT_EQ(XPatch::kSuccess, Run(Bytes(c.delta, c.deltaSize), &out, &callback));
    std::string expected = c.target();
    EXPECT_EQ(expected.size(), out.bytes.size());
    EXPECT_TRUE(expected == out.bytes);
    ASSERT_FALSE(callback.reports.empty());
    EXPECT_EQ(expected.size(), callback.reports.back().written);
    EXPECT_EQ(c.deltaSize, callback.reports.back().read);
  }
}

TEST_F(XPatchTest, SeveralWindowsArriveAsSeveralWrites) {
  MemoryOut out;
  ASSERT_EQ(XPatch::kSuccess, Run(Bytes(kMultiWindowDelta, kMultiWindowDeltaSize), &out));
  // xdelta3 cut the 17 MiB target into windows of 8 MiB.
  ASSERT_EQ(3u, out.writes.size());
  EXPECT_EQ(8u * 1024 * 1024, out.writes[0]);
  EXPECT_EQ(8u * 1024 * 1024, out.writes[1]);
  EXPECT_EQ(1024u * 1024 + 123, out.writes[2]);
}

TEST_F(XPatchTest, ShortReadsGiveTheSameTarget) {
  for (uint32_t chunk : {1u, 7u, 100u}) {
    SCOPED_TRACE(chunk);
    MemoryOut out;
    RecordingCallback callback;
    ASSERT_EQ(XPatch::kSuccess, Run(Bytes(kTextDelta, kTextDeltaSize), &out, &callback, chunk));
    EXPECT_TRUE(patch_test::TextTarget() == out.bytes);
    // A step reads at most once, and the callback follows every step.
    EXPECT_GE(callback.reports.size(), kTextDeltaSize / chunk);
  }
}

// The XZ thread gets its input in slots of whatever the stream delivers,
// and xdelta3 its VCDIFF in buffers the thread filled: short reads and a
// long stream must still give the target byte for byte, one write per
// window, with every byte read and written reported.
TEST_F(XPatchTest, ALongStreamDecodedOnTwoThreadsGivesTheExactTarget) {
  const std::string target = WideTarget();
  for (uint32_t chunk : {UINT32_MAX, 4096u, 100u}) {
    SCOPED_TRACE(chunk);
    MemoryOut out;
    RecordingCallback callback;
    ASSERT_EQ(XPatch::kSuccess, Run(WideDelta(), &out, &callback, chunk));
    EXPECT_EQ(target.size(), out.bytes.size());
    EXPECT_TRUE(target == out.bytes);
    ASSERT_EQ(3u, out.writes.size());
    EXPECT_EQ(8u * 1024 * 1024, out.writes[0]);
    EXPECT_EQ(8u * 1024 * 1024, out.writes[1]);
    EXPECT_EQ(target.size() - 16u * 1024 * 1024, out.writes[2]);
    ASSERT_FALSE(callback.reports.empty());
    EXPECT_EQ(target.size(), callback.reports.back().written);
    EXPECT_EQ(kWideDeltaSize, callback.reports.back().read);
  }
}

// A long stream that is cut or corrupted fails wherever that happens, also
// while the XZ thread is still ahead of xdelta3: never a success with a
// short or altered target.
TEST_F(XPatchTest, ACutOrCorruptedLongStreamFails) {
  const std::string whole = WideDelta();
  struct Row {
    const char* name;
    std::string delta;
    bool dataCut;  // the target's data itself is incomplete
  } rows[] = {
      {"cut after a third", whole.substr(0, whole.size() / 3), true},
      {"cut in the middle", whole.substr(0, whole.size() / 2), true},
      // The whole target was decoded and written; the stream's end was not.
      {"cut in the index", whole.substr(0, whole.size() - 13), false},
      {"last byte missing", whole.substr(0, whole.size() - 1), false},
      {"byte flipped in the middle",
       [&] {
         std::string d = whole;
         d[d.size() / 2] ^= 0x20;
         return d;
       }(),
       true},
      {"byte flipped in the second block",
       [&] {
         std::string d = whole;
         d[d.size() / 5] ^= 0x01;
         return d;
       }(),
       true},
  };
  const std::string target = WideTarget();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    for (uint32_t chunk : {UINT32_MAX, 1000u}) {
      SCOPED_TRACE(chunk);
      MemoryOut out;
      EXPECT_EQ(XPatch::kFailure, Run(row.delta, &out, nullptr, chunk));
      // What was written is whole windows of the target.
      if (row.dataCut) {
        EXPECT_LT(out.bytes.size(), target.size());
      }
      EXPECT_TRUE(target.compare(0, out.bytes.size(), out.bytes) == 0);
    }
  }
}

// Cancelled while the XZ thread decodes: the patch ends, and the same
// engine then rebuilds long and short targets as a fresh one would.
TEST_F(XPatchTest, CancellingALongStreamLeavesTheEngineReusable) {
  const std::string target = WideTarget();
  for (int stopAt : {3, 10, 25}) {
    SCOPED_TRACE(stopAt);
    MemoryOut out;
    RecordingCallback callback;
    callback.stopAt = stopAt;
    EXPECT_EQ(XPatch::kCancelled, Run(WideDelta(), &out, &callback));
    EXPECT_EQ(static_cast<size_t>(stopAt), callback.reports.size());
    EXPECT_LT(out.bytes.size(), target.size());

    MemoryOut again;
    ASSERT_EQ(XPatch::kSuccess, Run(WideDelta(), &again));
    EXPECT_TRUE(target == again.bytes);
    MemoryOut small;
    ASSERT_EQ(XPatch::kSuccess, Run(Bytes(kTextDelta, kTextDeltaSize), &small));
    EXPECT_TRUE(patch_test::TextTarget() == small.bytes);
  }
}

// What a file stream does on a worker whose owner aborts it during a write:
// the abort leaves the output stream as ThreadExceptionAbort.
class AbortingOut : public MemoryOut {
 public:
  bool Write(const void* data, uint32_t length) override {
    if (static_cast<int>(writes.size()) + 1 == abortAtCall) {
      tessar::sys::RecordAbortRequest();
      tessar::sys::ThrowIfAbortPending();
    }
    return MemoryOut::Write(data, length);
  }
  int abortAtCall = 0;
};

// An abort thrown through a patch while the XZ thread decodes leaves Patch
// as the exception, and the engine goes on serving patches.
TEST_F(XPatchTest, AnAbortLeavesALongPatchAndTheEngineIsReusable) {
  const std::string target = WideTarget();
  for (int abortAtCall : {1, 2, 3}) {
    SCOPED_TRACE(abortAtCall);
    AbortingOut out;
    out.abortAtCall = abortAtCall;
    bool aborted = false;
    try {
      Run(WideDelta(), &out);
    } catch (const tessar::sys::ThreadExceptionAbort&) {
      aborted = true;
    }
    EXPECT_TRUE(aborted);
    EXPECT_FALSE(tessar::sys::IsAbortPending());
    EXPECT_EQ(static_cast<size_t>(abortAtCall - 1), out.writes.size());

    MemoryOut again;
    ASSERT_EQ(XPatch::kSuccess, Run(WideDelta(), &again, nullptr, 4096));
    EXPECT_TRUE(target == again.bytes);
  }
}

TEST_F(XPatchTest, PatchWithoutSetStreamBehavesAsWithOne) {
  MemoryOut first;
  ASSERT_EQ(XPatch::kSuccess, Run(Bytes(kTextDelta, kTextDeltaSize), &first));
  MemoryIn in(Bytes(kTextDelta, kTextDeltaSize));
  MemoryOut second;
  ASSERT_TRUE(patch_.SetStream(emptySource_.c_str(), &in, &second));
  ASSERT_EQ(XPatch::kSuccess, RunWith(&in, &second));
  EXPECT_EQ(first.bytes, second.bytes);
}

TEST_F(XPatchTest, CallbackCancelsAfterOneStepAndTheObjectIsReusable) {
  MemoryOut out;
  RecordingCallback callback;
  callback.stopAt = 1;
  EXPECT_EQ(XPatch::kCancelled,
            Run(Bytes(kMultiWindowDelta, kMultiWindowDeltaSize), &out, &callback));
  EXPECT_EQ(1u, callback.reports.size());
  EXPECT_TRUE(out.bytes.empty());

  MemoryOut again;
  ASSERT_EQ(XPatch::kSuccess, Run(Bytes(kOneByteDelta, kOneByteDeltaSize), &again));
  EXPECT_EQ("A", again.bytes);
}

TEST_F(XPatchTest, CorruptedIntegrityCheckFails) {
  MemoryOut out;
  EXPECT_EQ(XPatch::kFailure, Run(Bytes(kBadCheckDelta, kBadCheckDeltaSize), &out));
}

TEST_F(XPatchTest, TruncatedDeltaFailsAtEveryCut) {
  std::string whole = Bytes(kMultiWindowDelta, kMultiWindowDeltaSize);
  for (size_t cut : {size_t{0}, size_t{1}, size_t{12}, whole.size() / 3, whole.size() / 2,
                     whole.size() - 13, whole.size() - 1}) {
    SCOPED_TRACE(cut);
    MemoryOut out;
    EXPECT_EQ(XPatch::kFailure, Run(whole.substr(0, cut), &out));
  }
}

TEST_F(XPatchTest, CompleteXzAroundACutVcdiffFails) {
  MemoryOut out;
  EXPECT_EQ(XPatch::kFailure, Run(Bytes(kCutVcdiffDelta, kCutVcdiffDeltaSize), &out));
  EXPECT_TRUE(out.bytes.empty());
  // Cut inside the last window: the whole windows before it were written,
  // but the patch must still fail.
  MemoryOut partial;
  EXPECT_EQ(XPatch::kFailure, Run(Bytes(kCutLastWindowDelta, kCutLastWindowDeltaSize), &partial));
  EXPECT_EQ(16u * 1024 * 1024, partial.bytes.size());
}

TEST_F(XPatchTest, CopyFromASourceTheEmptyFileLacksFails) {
  MemoryOut out;
  EXPECT_EQ(XPatch::kFailure, Run(Bytes(kSourceCopyDelta, kSourceCopyDeltaSize), &out));
}

TEST_F(XPatchTest, CopyFromARealSourceSucceeds) {
  std::string sourceBytes = patch_test::LcgBytes(7, 100000);
  std::string source = dir_ / "source";
  ASSERT_TRUE(tollivo_test::WriteWholeFile(source, sourceBytes));
  MemoryIn in(Bytes(kSourceCopyDelta, kSourceCopyDeltaSize));
  MemoryOut out;
  ASSERT_EQ(XPatch::kSuccess, RunWith(&in, &out, nullptr, &source));
  EXPECT_TRUE(sourceBytes.substr(0, 50000) + "HELLO" + sourceBytes.substr(50000) == out.bytes);
}

TEST_F(XPatchTest, MalformedDeltasFail) {
  struct Case {
    const char* name;
    std::string delta;
  } cases[] = {
      {"VCDIFF without XZ", Bytes(kRawVcdiff, kRawVcdiffSize)},
      {"XZ of nothing", Bytes(kXzOfNothing, kXzOfNothingSize)},
      {"garbage after the XZ stream", Bytes(kTextDelta, kTextDeltaSize) + "junk"},
      {"flipped byte in the data",
       [] {
         std::string d = Bytes(kMultiWindowDelta, kMultiWindowDeltaSize);
         d[d.size() / 2] ^= 0x40;
         return d;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryOut out;
    EXPECT_EQ(XPatch::kFailure, Run(c.delta, &out));
  }
}

TEST_F(XPatchTest, ReadAndWriteErrorsFail) {
  {
    MemoryIn in(Bytes(kMultiWindowDelta, kMultiWindowDeltaSize), 512);
    in.failAtCall = 3;
    MemoryOut out;
    EXPECT_EQ(XPatch::kFailure, RunWith(&in, &out));
  }
  {
    MemoryIn in(Bytes(kMultiWindowDelta, kMultiWindowDeltaSize));
    MemoryOut out;
    out.failAtCall = 2;
    EXPECT_EQ(XPatch::kFailure, RunWith(&in, &out));
    EXPECT_EQ(1u, out.writes.size());
  }
  // The same while the XZ thread decodes, up to the read that would have
  // said the delta ended (92 reads of 100 bytes or less deliver it): a
  // failed read is never taken for the end.
  for (int failAtCall : {2, 40, static_cast<int>(kWideDeltaSize / 100) + 2}) {
    SCOPED_TRACE(failAtCall);
    MemoryIn in(WideDelta(), 100);
    in.failAtCall = failAtCall;
    MemoryOut out;
    EXPECT_EQ(XPatch::kFailure, RunWith(&in, &out));
    EXPECT_EQ(failAtCall, in.calls);
    // The XZ thread was stopped in the middle of a buffer: nothing of it
    // reaches the next patch.
    MemoryOut next;
    ASSERT_EQ(XPatch::kSuccess, Run(WideDelta(), &next));
    EXPECT_TRUE(WideTarget() == next.bytes);
  }
  for (int failAtCall : {1, 2, 3}) {
    SCOPED_TRACE(failAtCall);
    MemoryIn in(WideDelta());
    MemoryOut out;
    out.failAtCall = failAtCall;
    EXPECT_EQ(XPatch::kFailure, RunWith(&in, &out));
    EXPECT_EQ(static_cast<size_t>(failAtCall - 1), out.writes.size());
  }
}

// One engine serves a whole list of patches and keeps its buffers, its XZ
// dictionary and the open source between them: nothing of one patch may
// reach the next. A real source's window must not serve a later delta that
// is applied to the empty source, a failed patch must not spoil the one
// after it, and a source file seen again is read again.
TEST_F(XPatchTest, OneEngineRebuildsAListWithoutCarryingAnythingOver) {
  std::string sourceBytes = patch_test::LcgBytes(7, 100000);
  std::string source = dir_ / "source";
  ASSERT_TRUE(tollivo_test::WriteWholeFile(source, sourceBytes));
  const std::string copied = sourceBytes.substr(0, 50000) + "HELLO" + sourceBytes.substr(50000);
  struct Row {
    const char* name;
    std::string delta;
    const std::string* source;  // null: the empty source
    int result;
    std::string target;  // expected output when result is kSuccess
  } rows[] = {
      {"text", Bytes(kTextDelta, kTextDeltaSize), nullptr, XPatch::kSuccess,
       patch_test::TextTarget()},
      {"copy from a real source", Bytes(kSourceCopyDelta, kSourceCopyDeltaSize), &source,
       XPatch::kSuccess, copied},
      {"empty target", Bytes(kEmptyDelta, kEmptyDeltaSize), nullptr, XPatch::kSuccess, ""},
      {"the same copy against the empty source", Bytes(kSourceCopyDelta, kSourceCopyDeltaSize),
       nullptr, XPatch::kFailure, ""},
      {"integrity check fails", Bytes(kBadCheckDelta, kBadCheckDeltaSize), nullptr,
       XPatch::kFailure, ""},
      {"one byte after the failure", Bytes(kOneByteDelta, kOneByteDeltaSize), nullptr,
       XPatch::kSuccess, "A"},
      {"cut inside the last window", Bytes(kCutLastWindowDelta, kCutLastWindowDeltaSize), nullptr,
       XPatch::kFailure, ""},
      {"text after the cut one", Bytes(kTextDelta, kTextDeltaSize), nullptr, XPatch::kSuccess,
       patch_test::TextTarget()},
      {"copy from the real source again", Bytes(kSourceCopyDelta, kSourceCopyDeltaSize), &source,
       XPatch::kSuccess, copied},
      {"copy from the real source twice in a row", Bytes(kSourceCopyDelta, kSourceCopyDeltaSize),
       &source, XPatch::kSuccess, copied},
      {"three windows", Bytes(kMultiWindowDelta, kMultiWindowDeltaSize), nullptr, XPatch::kSuccess,
       MultiWindowTarget()},
      {"one byte after three windows", Bytes(kOneByteDelta, kOneByteDeltaSize), nullptr,
       XPatch::kSuccess, "A"},
      // Long streams, decoded on two threads, between short ones.
      {"long stream", WideDelta(), nullptr, XPatch::kSuccess, WideTarget()},
      {"text after the long stream", Bytes(kTextDelta, kTextDeltaSize), nullptr, XPatch::kSuccess,
       patch_test::TextTarget()},
      {"long stream corrupted in its middle",
       [] {
         std::string d = WideDelta();
         d[d.size() / 2] ^= 0x20;
         return d;
       }(),
       nullptr, XPatch::kFailure, ""},
      {"long stream after the corrupted one", WideDelta(), nullptr, XPatch::kSuccess,
       WideTarget()},
      {"long stream cut in its middle", WideDelta().substr(0, kWideDeltaSize / 2), nullptr,
       XPatch::kFailure, ""},
      {"copy from the real source after the cut one", Bytes(kSourceCopyDelta, kSourceCopyDeltaSize),
       &source, XPatch::kSuccess, copied},
      {"long stream once more", WideDelta(), nullptr, XPatch::kSuccess, WideTarget()},
      {"one byte at the end", Bytes(kOneByteDelta, kOneByteDeltaSize), nullptr, XPatch::kSuccess,
       "A"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MemoryIn in(row.delta);
    MemoryOut out;
    RecordingCallback callback;
    ASSERT_TRUE(
        patch_.SetStream(row.source ? row.source->c_str() : emptySource_.c_str(), &in, &out));
    ASSERT_EQ(row.result, RunWith(&in, &out, &callback, row.source));
    if (row.result == XPatch::kSuccess) {
      EXPECT_EQ(row.target.size(), out.bytes.size());
      EXPECT_TRUE(row.target == out.bytes);
      ASSERT_FALSE(callback.reports.empty());
      EXPECT_EQ(row.target.size(), callback.reports.back().written);
      EXPECT_EQ(row.delta.size(), callback.reports.back().read);
    }
  }
}

// The source stays open between patches only while it is the source: once
// the engine moves on to another source, or is released, the file is free
// again, and what the next patch reads is the file as it is then (the
// delta's window checksums catch a source that is not the one it was made
// from).
TEST_F(XPatchTest, AHeldSourceIsLetGoAndReadAgain) {
  std::string sourceBytes = patch_test::LcgBytes(7, 100000);
  std::string source = dir_ / "source";
  ASSERT_TRUE(tollivo_test::WriteWholeFile(source, sourceBytes));
  const std::string copied = sourceBytes.substr(0, 50000) + "HELLO" + sourceBytes.substr(50000);
  {
    MemoryIn in(Bytes(kSourceCopyDelta, kSourceCopyDeltaSize));
    MemoryOut out;
    ASSERT_EQ(XPatch::kSuccess, RunWith(&in, &out, nullptr, &source));
    EXPECT_TRUE(copied == out.bytes);
  }
  // Another source: the first one can be rewritten.
  {
    MemoryOut out;
    ASSERT_EQ(XPatch::kSuccess, Run(Bytes(kOneByteDelta, kOneByteDeltaSize), &out));
  }
  std::string changed = sourceBytes;
  changed[60000] ^= 0x55;
  ASSERT_TRUE(tollivo_test::WriteWholeFile(source, changed));
  {
    MemoryIn in(Bytes(kSourceCopyDelta, kSourceCopyDeltaSize));
    MemoryOut out;
    EXPECT_EQ(XPatch::kFailure, RunWith(&in, &out, nullptr, &source));
  }
  // Released: the file can be rewritten again, and is read again.
  patch_.Release();
  ASSERT_TRUE(tollivo_test::WriteWholeFile(source, sourceBytes));
  {
    MemoryIn in(Bytes(kSourceCopyDelta, kSourceCopyDeltaSize));
    MemoryOut out;
    ASSERT_EQ(XPatch::kSuccess, RunWith(&in, &out, nullptr, &source));
    EXPECT_TRUE(copied == out.bytes);
  }
}

TEST_F(XPatchTest, FileStreamsRebuildExactlyTheTargetOverALongerOldFile) {
  std::string deltaPath = dir_ / "text.xd";
  std::string targetPath = dir_ / "out\\text.txt";
  ASSERT_TRUE(tollivo_test::WriteWholeFile(deltaPath, kTextDelta, kTextDeltaSize));
  ASSERT_TRUE(tessar::sys::CreateDirs(dir_ / "out"));
  ASSERT_TRUE(tollivo_test::WriteWholeFile(targetPath, std::string(100000, 'z')));
  {
    halcyte::XInFile in;
    ASSERT_TRUE(in.Open(deltaPath.c_str()));
    halcyte::XOutFile out;
    ASSERT_TRUE(out.Open(targetPath.c_str()));
    ASSERT_TRUE(patch_.SetStream(emptySource_.c_str(), &in, &out));
    XPatch::Params params;
    params.in = &in;
    params.out = &out;
    params.sourcePath = emptySource_.c_str();
    ASSERT_EQ(XPatch::kSuccess, patch_.Patch(&params));
  }
  std::string rebuilt;
  ASSERT_TRUE(tollivo_test::ReadWholeFile(targetPath, &rebuilt));
  EXPECT_TRUE(patch_test::TextTarget() == rebuilt);
}

}  // namespace
