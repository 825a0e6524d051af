// The installers' rebuild loop (Installer::Apply) on real files: one patch
// engine for the whole list, each target written in the working folder,
// hashed, counted and stopped past its size while it is written, and moved
// into its folder only when it is the package's file. Every row checks the
// files on disk, and a failing row the warning line it must leave.
#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "installer/installer.h"
#include "platform/sys/file_ops.h"
#include "platform/sys/log.h"
#include "platform/sys/scoped_handle.h"
#include "tests/support/scratch_dir.h"

namespace halcyte {
namespace {

#include "tests/installer/rebuild_fixtures.inc"

using tollivo_test::ReadWholeFile;
using tollivo_test::WriteWholeFile;

std::string Bytes(const unsigned char* data, size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

std::string TextTarget() {
  std::string out;
  for (int i = 0; i < 120; ++i) out += "line " + std::to_string(i) + " of the text fixture\n";
  return out;
}

// An installer without steps: the tests call Prepare and Apply themselves.
class ApplyOnly : public Installer {
 public:
  ApplyOnly() { InitLock(); }
  uint64_t currentWritten() const { return currentWritten_; }
  uint64_t doneWritten() const { return doneWritten_; }
  // What a downloading installer does before its deltas arrive.
  using Installer::BeginRebuild;

 protected:
  StepTable Steps() const override { return StepTable{nullptr, 0, 1}; }
  const char* LogName() const override { return "ApplyOnly"; }
  const char* LogSource() const override { return "tests\\installer"; }
};

// One file of a test package: its key, the delta's bytes, the size and
// hash text the package gives for it.
struct PackageFile {
  std::string key;
  std::string delta;
  int64_t size;
  std::string hash;
};

class RebuildTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = tessar::sys::g_logState;
    logPath_ = dir_ / "logs/test.log";
    ASSERT_LT(logPath_.size(), static_cast<size_t>(tessar::sys::kLogPathBytes));
    std::strcpy(tessar::sys::g_logState.logFilePath, logPath_.c_str());
    tessar::sys::g_logState.logOutputs = tessar::sys::kLogToFile;
    tessar::sys::g_logState.logThreshold = tessar::sys::kLogInfo;
    deltaDir_ = dir_ / "install";
    targetDir_ = dir_ / "target";
    ASSERT_TRUE(tessar::sys::CreateDirs(deltaDir_));
  }
  void TearDown() override { tessar::sys::g_logState = saved_; }

  // Writes the deltas, builds the work list and runs Apply once on
  // `threads` rebuild threads (0: as many as the installer picks).
  bool Apply(const std::vector<PackageFile>& files, int threads = 0) {
    PackageSpec spec;
    spec.version = ParseVersion("1.0.0.1");
    for (size_t i = 0; i < files.size(); ++i) {
      const PackageFile& f = files[i];
      std::string name = "d" + std::to_string(i) + ".xz";
      EXPECT_TRUE(WriteWholeFile(deltaDir_ + "\\" + name, f.delta));
      FileEntry entry;
      entry.size = f.size;
      entry.hash = f.hash;
      entry.deltas["nil"] = DeltaEntry{name, static_cast<int64_t>(f.delta.size())};
      spec.files[f.key] = entry;
    }
    ApplyOnly installer;
    installer.SetRebuildThreads(threads);
    EXPECT_TRUE(installer.OpenWorkFolder(dir_ / "work", "test"));
    if (!installer.Prepare(targetDir_, "http://127.0.0.1:1/p", spec, deltaDir_)) return false;
    bool applied = installer.Apply();
    // Whatever ran side by side, a finished list counts each file's bytes
    // once, as done, and nothing as still being written.
    if (applied) {
      uint64_t total = 0;
      for (const PackageFile& f : files) total += static_cast<uint64_t>(f.size);
      EXPECT_EQ(total, installer.doneWritten());
      EXPECT_EQ(0u, installer.currentWritten());
    }
    // Nothing of a rebuild stays in the working folder, whatever the outcome.
    std::vector<std::string> left;
    tessar::sys::ListDirectory(dir_ / "work/test", true, &left, nullptr);
    EXPECT_TRUE(left.empty()) << left.front();
    return applied;
  }

  std::string Target(const std::string& key) const {
    return ReadWholeFile(targetDir_ + "\\" + key);
  }
  std::string Log() const { return ReadWholeFile(logPath_); }

  tollivo_test::ScratchDir dir_;
  tessar::sys::LogState saved_;
  std::string logPath_;
  std::string deltaDir_;
  std::string targetDir_;
};

const std::string kText = TextTarget();

PackageFile TextFile(const std::string& key) {
  return {key, Bytes(kRebuildTextDelta, kRebuildTextDeltaSize), static_cast<int64_t>(kText.size()),
          kTextSha256};
}
PackageFile OneByteFile(const std::string& key) {
  return {key, Bytes(kRebuildOneByteDelta, kRebuildOneByteDeltaSize), 1, kOneByteSha256};
}
PackageFile EmptyFile(const std::string& key) {
  return {key, Bytes(kRebuildEmptyDelta, kRebuildEmptyDeltaSize), 0, kEmptySha256};
}

// A whole list, one file after another on one thread and several at once on
// four: every file exactly its content, whatever came before it, and an
// older, longer file is cut to the new content.
TEST_F(RebuildTest, EveryFileOfTheListIsExactlyItsContent) {
  for (int threads : {1, 4}) {
  SCOPED_TRACE(threads);
  tessar::sys::RemoveTree(targetDir_);
  ASSERT_TRUE(tessar::sys::CreateDirs(targetDir_ + "\\b"));
  ASSERT_TRUE(WriteWholeFile(targetDir_ + "\\b\\old.txt", std::string(100000, 'z')));
  ASSERT_TRUE(WriteWholeFile(targetDir_ + "\\b\\same.bin", "B"));
  ASSERT_TRUE(Apply({
      TextFile("a.txt"),
      OneByteFile("a1.bin"),
      EmptyFile("a2.bin"),
      TextFile("b\\old.txt"),
      OneByteFile("b\\same.bin"),
      {"c\\unhashed.txt", Bytes(kRebuildTextDelta, kRebuildTextDeltaSize),
       static_cast<int64_t>(kText.size()), "nil"},
      OneByteFile("d.bin"),
  }, threads)) << Log();
  EXPECT_TRUE(kText == Target("a.txt"));
  EXPECT_EQ("A", Target("a1.bin"));
  EXPECT_EQ("", Target("a2.bin"));
  EXPECT_TRUE(kText == Target("b\\old.txt"));
  EXPECT_EQ("A", Target("b\\same.bin"));
  EXPECT_TRUE(kText == Target("c\\unhashed.txt"));
  EXPECT_EQ("A", Target("d.bin"));
  EXPECT_EQ(std::string::npos, Log().find("[Warning]")) << Log();
  }
}

// Each failure stops the list with the one line that names it; the files
// rebuilt beside it are either complete or never placed (they may have been
// stopped), the failed one never reaches its folder, and a file standing in
// the way keeps its content.
TEST_F(RebuildTest, AFailingFileStopsTheListWithItsLine) {
  struct Row {
    const char* name;
    PackageFile bad;
    const char* line;   // the warning Apply must log
    const char* setUp;  // "dir": a folder in the target's place, "file": a file in its folder's
  } rows[] = {
      {"integrity check fails",
       {"m.txt", Bytes(kRebuildBadCheckDelta, kRebuildBadCheckDeltaSize),
        static_cast<int64_t>(kText.size()), kTextSha256},
       "XPatch patch failure. RESULT = 2 ",
       nullptr},
      {"content one byte off the package's hash",
       {"m.txt", Bytes(kRebuildTextDelta, kRebuildTextDeltaSize),
        static_cast<int64_t>(kText.size()), kTextOffByOneSha256},
       "Rebuilt file does not match its SHA-256 ! ",
       nullptr},
      {"one byte longer in the package",
       {"m.txt", Bytes(kRebuildTextDelta, kRebuildTextDeltaSize),
        static_cast<int64_t>(kText.size()) + 1, "nil"},
       "Rebuilt file is ",
       nullptr},
      {"one byte shorter in the package: stopped at the byte past it",
       {"m.txt", Bytes(kRebuildTextDelta, kRebuildTextDeltaSize),
        static_cast<int64_t>(kText.size()) - 1, kTextSha256},
       nullptr,
       nullptr},
      {"a folder in the target's place", TextFile("m.txt"), "Rebuilt file can't be moved into place !",
       "dir"},
      {"a file in the place of its folder", TextFile("m\\n.txt"), "Folder refused (a file): ",
       "file"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    tessar::sys::RemoveTree(targetDir_);
    ASSERT_TRUE(tessar::sys::CreateDirs(targetDir_));
    if (row.setUp != nullptr && std::strcmp(row.setUp, "dir") == 0) {
      ASSERT_TRUE(tessar::sys::CreateDirs(targetDir_ + "\\m.txt\\inside"));
    } else if (row.setUp != nullptr) {
      ASSERT_TRUE(WriteWholeFile(targetDir_ + "\\m", "in the way"));
    }
    size_t logStart = Log() == "<missing>" ? 0 : Log().size();
    EXPECT_FALSE(Apply({OneByteFile("a.bin"), row.bad, OneByteFile("z.bin")}));
    std::string log = Log().substr(logStart);
    const std::string line =
        row.line ? std::string(row.line)
                 : "Rebuilt file passes its listed size of " + std::to_string(kText.size() - 1) +
                       " bytes, stopped at " + std::to_string(kText.size()) + " ! ";
    EXPECT_NE(std::string::npos, log.find(line)) << log;
    EXPECT_EQ(1u, [&log] {
      size_t n = 0;
      for (size_t at = log.find("[Warning]"); at != std::string::npos;
           at = log.find("[Warning]", at + 1))
        ++n;
      return n;
    }()) << log;
    for (const char* other : {"a.bin", "z.bin"}) {
      const std::string content = Target(other);
      EXPECT_TRUE(content == "A" || content == "<missing>") << other << ": " << content;
    }
    // A file that failed never reaches its folder; what stood in the way
    // is left as it was.
    EXPECT_FALSE(tessar::sys::IsFile(targetDir_ + "\\" + row.bad.key));
    if (row.setUp != nullptr && std::strcmp(row.setUp, "file") == 0) {
      EXPECT_EQ("in the way", Target("m"));
    }
  }
}

// A failed list does not spoil the next pass (a retry): a new Apply over
// the same folder, with the bad delta replaced, rebuilds every file.
TEST_F(RebuildTest, ARetryAfterAFailureRebuildsEverything) {
  PackageFile bad = TextFile("m.txt");
  bad.delta = Bytes(kRebuildBadCheckDelta, kRebuildBadCheckDeltaSize);
  EXPECT_FALSE(Apply({TextFile("a.txt"), bad, EmptyFile("z.bin")}));
  ASSERT_TRUE(Apply({TextFile("a.txt"), TextFile("m.txt"), EmptyFile("z.bin")})) << Log();
  EXPECT_TRUE(kText == Target("a.txt"));
  EXPECT_TRUE(kText == Target("m.txt"));
  EXPECT_EQ("", Target("z.bin"));
  // The empty source was let go: the download folder can be removed.
  EXPECT_TRUE(tessar::sys::RemoveTree(deltaDir_));
}

// An installer whose one step rebuilds its list, on its own worker.
class RebuildOnWorker : public Installer {
 public:
  RebuildOnWorker() { InitLock(); }
  bool Run() {
    if (!InitWorker()) return false;
    StartWorker();
    return true;
  }
  uint64_t written() {
    Lock();
    uint64_t w = currentWritten_ + doneWritten_;
    Unlock();
    return w;
  }
  bool RebuildStep() {
    if (Apply()) return true;
    SetError(3);
    return false;
  }

 protected:
  StepTable Steps() const override {
    static const Step kSteps[] = {MakeStep(2, &RebuildOnWorker::RebuildStep)};
    return StepTable{kSteps, 1, 3};
  }
  const char* LogName() const override { return "RebuildOnWorker"; }
  const char* LogSource() const override { return "tests\\installer"; }
};

int ThreadsOfThisProcess() {
  tessar::sys::ScopedHandle snap(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
  THREADENTRY32 entry;
  entry.dwSize = sizeof(entry);
  int n = 0;
  for (BOOL more = Thread32First(snap.get(), &entry); more; more = Thread32Next(snap.get(), &entry)) {
    if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++n;
  }
  return n;
}

// Stop while a large file is being rebuilt and another waits for the memory
// it holds: the running one stops, the step reports its error before the
// worker takes the abort (as with one file on the worker), every thread is
// joined, and neither file reaches its folder or stays in the working
// folder.
// The rebuild's working files get a folder of their own in the working
// folder when the rebuild begins, which is before a client's deltas arrive
// there: a delta with that folder's name (in any case) keeps its place, and
// the working files then stay in the working folder itself. Any other delta
// name rebuilds as usual.
TEST_F(RebuildTest, ADeltaNamedLikeTheWorkingFilesFolderKeepsItsPlace) {
  const std::string delta = Bytes(kRebuildTextDelta, kRebuildTextDeltaSize);
  for (const char* name : {"rebuilding", "REBUILDING", "rebuilding.xz"}) {
    SCOPED_TRACE(name);
    tessar::sys::RemoveTree(targetDir_);
    PackageSpec spec;
    spec.version = ParseVersion("1.0.0.1");
    FileEntry entry;
    entry.size = static_cast<int64_t>(kText.size());
    entry.hash = kTextSha256;
    entry.deltas["nil"] = DeltaEntry{name, static_cast<int64_t>(delta.size())};
    spec.files["a/text.txt"] = entry;
    ApplyOnly installer;
    ASSERT_TRUE(installer.OpenWorkFolder(dir_ / "work", "test"));
    const std::string deltaDir = installer.workDir();
    ASSERT_TRUE(installer.Prepare(targetDir_, "http://127.0.0.1:1/p", spec, deltaDir));
    ASSERT_TRUE(installer.BeginRebuild(RebuildPool::FullBudget(), true));
    // The delta arrives once the rebuild began, as a download's does.
    ASSERT_TRUE(WriteWholeFile(deltaDir + "\\" + name, delta));
    EXPECT_TRUE(installer.Apply()) << Log();
    EXPECT_EQ(kText, Target("a/text.txt"));
    tessar::sys::RemovePath(deltaDir + "\\" + name);
  }
}

TEST_F(RebuildTest, StopWhileFilesAreRebuiltStopsAndJoinsEveryThread) {
  PackageSpec spec;
  spec.version = ParseVersion("1.0.0.1");
  for (const char* key : {"z1.bin", "z2.bin"}) {
    std::string name = std::string(key) + ".xz";
    ASSERT_TRUE(
        WriteWholeFile(deltaDir_ + "\\" + name, Bytes(kRebuildZerosDelta, kRebuildZerosDeltaSize)));
    FileEntry entry;
    entry.size = kZerosSize;
    entry.hash = "nil";
    entry.deltas["nil"] = DeltaEntry{name, static_cast<int64_t>(kRebuildZerosDeltaSize)};
    spec.files[key] = entry;
  }
  const int before = ThreadsOfThisProcess();
  {
    RebuildOnWorker installer;
    installer.SetRebuildThreads(2);
    ASSERT_TRUE(installer.OpenWorkFolder(dir_ / "work", "test"));
    ASSERT_TRUE(installer.Prepare(targetDir_, "http://127.0.0.1:1/p", spec, deltaDir_));
    ASSERT_TRUE(installer.Run());
    // Well under way: more than two of its eight-megabyte windows written.
    DWORD start = GetTickCount();
    while (installer.written() < 2 * 9 * 1024 * 1024 && GetTickCount() - start < 60000) Sleep(1);
    ASSERT_LT(installer.written(), 2u * kZerosSize);
    installer.Stop();
    EXPECT_EQ(3, installer.error());
  }
  EXPECT_EQ(before, ThreadsOfThisProcess());
  EXPECT_EQ("<missing>", Target("z1.bin"));
  EXPECT_EQ("<missing>", Target("z2.bin"));
  std::vector<std::string> left;
  tessar::sys::ListDirectory(dir_ / "work/test", true, &left, nullptr);
  EXPECT_TRUE(left.empty()) << left.front();
  EXPECT_NE(std::string::npos, Log().find("XPatch patch failure. RESULT = 3")) << Log();
}

}  // namespace
}  // namespace halcyte
