// The installers' rebuild loop (Installer::Apply) on real files: one patch
// engine for the whole list, each target written in the working folder,
// hashed, counted and stopped past its size while it is written, and moved
// into its folder only when it is the package's file. Every row checks the
// files on disk, and a failing row the warning line it must leave.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "installer/installer.h"
#include "platform/sys/file_ops.h"
#include "platform/sys/log.h"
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

  // Writes the deltas, builds the work list and runs Apply once.
  bool Apply(const std::vector<PackageFile>& files) {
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
    EXPECT_TRUE(installer.OpenWorkFolder(dir_ / "work", "test"));
    if (!installer.Prepare(targetDir_, "http://127.0.0.1:1/p", spec, deltaDir_)) return false;
    bool applied = installer.Apply();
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

// A whole list through one engine: every file exactly its content, whatever
// came before it, and an older, longer file is cut to the new content.
TEST_F(RebuildTest, EveryFileOfTheListIsExactlyItsContent) {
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
  })) << Log();
  EXPECT_TRUE(kText == Target("a.txt"));
  EXPECT_EQ("A", Target("a1.bin"));
  EXPECT_EQ("", Target("a2.bin"));
  EXPECT_TRUE(kText == Target("b\\old.txt"));
  EXPECT_EQ("A", Target("b\\same.bin"));
  EXPECT_TRUE(kText == Target("c\\unhashed.txt"));
  EXPECT_EQ("A", Target("d.bin"));
  EXPECT_EQ(std::string::npos, Log().find("[Warning]")) << Log();
}

// Each failure stops the list at its file with the line that names it; the
// files before it are complete, the ones after it are not begun, and a file
// standing in the way keeps its content.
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
    EXPECT_EQ("A", Target("a.bin"));
    EXPECT_EQ("<missing>", Target("z.bin"));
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

}  // namespace
}  // namespace halcyte
