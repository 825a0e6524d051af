// The installer core without a server: the work list, the retry protocol of
// the staged worker with its counters, Stop in its states, the hash checks.
// The installers against real servers and deltas are driven by
// tests/e2e/client_installer_e2e.py and tests/e2e/game_uninstall_e2e.py.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "installer/client_installer.h"
#include "installer/file_check.h"
#include "installer/game_installer.h"
#include "installer/installer.h"
#include "platform/sys/file_ops.h"
#include "tests/support/scratch_dir.h"

namespace halcyte {
namespace {

PackageSpec TwoFileSpec() {
  PackageSpec spec;
  spec.version = ParseVersion("1.2.3.4");
  FileEntry a;
  a.size = 100;
  a.hash = "nil";
  a.deltas["nil"] = DeltaEntry{"a.xz", 40};
  a.deltas["ffff"] = DeltaEntry{"a-from-ffff.xz", 7};
  FileEntry b;
  b.size = 2000;
  b.deltas["nil"] = DeltaEntry{"b.xz", 300};
  spec.files["bin/a.dll"] = a;
  spec.files["z.txt"] = b;
  spec.totalSize = 2100;
  return spec;
}

// A staged installer whose steps are scripted: step i fails while
// failuresLeft[i] > 0. Each pass adds to the counters through Prepare.
class ScriptedInstaller : public Installer {
 public:
  ScriptedInstaller() { spec_ = TwoFileSpec(); }
  ~ScriptedInstaller() override { Stop(); }

  bool Init() { return InitLock() && InitWorker(); }
  void Start() { StartWorker(); }

  std::vector<int> failuresLeft = {0, 0, 0};
  std::atomic<int> passes{0};
  uint64_t writeTotalSeen = 0;
  uint64_t downloadTotalSeen = 0;
  // The stage word as each step found it when it began (0: not run).
  std::atomic<int32_t> stageAtStep[3] = {{0}, {0}, {0}};

 protected:
  // Stages 1, 2, 3 while the steps run, 9 when all are done.
  StepTable Steps() const override {
    static const Step kSteps[] = {
        MakeStep(1, &ScriptedInstaller::First),
        MakeStep(2, &ScriptedInstaller::Second),
        MakeStep(3, &ScriptedInstaller::Third),
    };
    return StepTable{kSteps, 3, 9};
  }
  bool First() { return RunStep(0); }
  bool Second() { return RunStep(1); }
  bool Third() { return RunStep(2); }
  bool RunStep(int index) {
    stageAtStep[index] = stage();
    if (index == 0) {
      ++passes;
      if (!Prepare("C:\\target", "http://h/p", spec_, "C:\\deltas\\")) return false;
      Lock();
      writeTotalSeen = writeTotal_;
      downloadTotalSeen = downloadTotal_;
      Unlock();
    }
    if (failuresLeft[index] > 0) {
      --failuresLeft[index];
      SetError(10 + index);
      return false;
    }
    return true;
  }
  const char* LogName() const override { return "ScriptedInstaller"; }
  const char* LogSource() const override { return "tests\\installer"; }
};

// Runs `call` on a thread of its own and waits a generous minute for it: a
// call still running then waits without end, which no busy machine explains.
// (On that failure the thread is left behind; the test fails either way.)
bool ReturnsWithinAMinute(const std::function<void()>& call) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> returned = done->get_future();
  std::thread([call, done] {
    call();
    done->set_value();
  }).detach();
  return returned.wait_for(std::chrono::minutes(1)) == std::future_status::ready;
}

bool WaitFor(const std::function<bool()>& condition, int ms = 10000) {
  for (int waited = 0; waited < ms; waited += 10) {
    if (condition()) return true;
    Sleep(10);
  }
  return condition();
}

TEST(InstallerPrepare, BuildsOneItemPerFileFromItsNilDelta) {
  ScriptedInstaller installer;
  ASSERT_TRUE(installer.Prepare("C:\\root\\1.2.3.4", "http://h/apps", TwoFileSpec(),
                                "C:\\root\\install\\"));
  const auto& items = installer.items();
  ASSERT_EQ(items.size(), 2u);
  const InstallItem& a = items.at("bin/a.dll");
  EXPECT_EQ(a.size, 100u);
  EXPECT_EQ(a.deltaPath, "C:\\root\\install\\a.xz");
  EXPECT_EQ(a.url, "http://h/apps/a.xz");
  EXPECT_EQ(a.deltaSize, 40u);
  EXPECT_EQ(a.targetPath, "C:\\root\\1.2.3.4\\bin/a.dll");
  EXPECT_EQ(items.at("z.txt").deltaPath, "C:\\root\\install\\b.xz");
}

TEST(InstallerPrepare, DeltaFolderWithoutSeparatorStillJoins) {
  ScriptedInstaller installer;
  ASSERT_TRUE(installer.Prepare("D:\\lib\\temp", "", TwoFileSpec(), "D:\\pkg"));
  EXPECT_EQ(installer.items().at("z.txt").deltaPath, "D:\\pkg\\b.xz");
  EXPECT_EQ(installer.items().at("z.txt").url, "/b.xz");
}

// A delta's name is one path segment of its address, whatever it holds: "?",
// "#", "%" and spaces must not start a query or a fragment or be read as an
// escape; the plain names of a packed package stay unchanged.
TEST(InstallerPrepare, DeltaNamesAreEncodedIntoOnePathSegment) {
  struct Case {
    const char* name;
    const char* url;
  } cases[] = {
      {"a.xz", "http://h/apps/a.xz"},
      {"0f3a_b-c+d.nil.xz", "http://h/apps/0f3a_b-c+d.nil.xz"},
      {"a b.xz", "http://h/apps/a%20b.xz"},
      {"q?x=1.xz", "http://h/apps/q%3Fx%3D1.xz"},
      {"f#frag.xz", "http://h/apps/f%23frag.xz"},
      {"p%41.xz", "http://h/apps/p%2541.xz"},
      {"\xe6\x96\x87.xz", "http://h/apps/%E6%96%87.xz"},
  };
  for (const Case& c : cases) {
    PackageSpec spec = TwoFileSpec();
    spec.files["z.txt"].deltas["nil"].name = c.name;
    ScriptedInstaller installer;
    ASSERT_TRUE(installer.Prepare("C:\\t", "http://h/apps", spec, "C:\\d\\"));
    EXPECT_EQ(installer.items().at("z.txt").url, c.url) << c.name;
    // The local file keeps the name as given.
    EXPECT_EQ(installer.items().at("z.txt").deltaPath, std::string("C:\\d\\") + c.name);
    EXPECT_EQ(installer.items().at("bin/a.dll").url, "http://h/apps/a.xz") << c.name;
  }
}

TEST(InstallerPrepare, FileWithoutNilDeltaFails) {
  PackageSpec spec = TwoFileSpec();
  spec.files["z.txt"].deltas.erase("nil");
  ScriptedInstaller installer;
  EXPECT_FALSE(installer.Prepare("C:\\t", "http://h", spec, "C:\\d\\"));
  // Items before the failing key stay.
  EXPECT_EQ(installer.items().size(), 1u);
  EXPECT_EQ(installer.items().count("bin/a.dll"), 1u);
}

TEST(InstallerPrepare, EmptySpecGivesEmptyWorkList) {
  PackageSpec spec;
  spec.version = 1;
  ScriptedInstaller installer;
  EXPECT_TRUE(installer.Prepare("C:\\t", "http://h", spec, "C:\\d\\"));
  EXPECT_TRUE(installer.items().empty());
}

TEST(InstallerPipeline, RunsAllStepsToTheDoneStage) {
  ScriptedInstaller installer;
  ASSERT_TRUE(installer.Init());
  installer.Start();
  ASSERT_TRUE(WaitFor([&] { return installer.stage() == 9; }));
  EXPECT_EQ(installer.error(), 0);
  EXPECT_EQ(installer.passes.load(), 1);
  // The pipeline wrote each row's stage before its step ran.
  EXPECT_EQ(installer.stageAtStep[0].load(), 1);
  EXPECT_EQ(installer.stageAtStep[1].load(), 2);
  EXPECT_EQ(installer.stageAtStep[2].load(), 3);
}

TEST(InstallerPipeline, ParksOnErrorAndStartsOverAfterRetry) {
  ScriptedInstaller installer;
  installer.failuresLeft = {0, 1, 0};
  ASSERT_TRUE(installer.Init());
  installer.Start();
  ASSERT_TRUE(WaitFor([&] { return installer.error() == 11; }));
  EXPECT_EQ(installer.stage(), 2);
  Sleep(200);  // parked: no further pass without a retry
  EXPECT_EQ(installer.passes.load(), 1);
  EXPECT_EQ(installer.error(), 11);
  installer.Retry();
  ASSERT_TRUE(WaitFor([&] { return installer.stage() == 9; }));
  EXPECT_EQ(installer.error(), 0);
  EXPECT_EQ(installer.passes.load(), 2);
  // Every pass starts from zero: the second pass's totals are those of one
  // work list, not the sum of both passes.
  EXPECT_EQ(installer.writeTotalSeen, 2100u);
  EXPECT_EQ(installer.downloadTotalSeen, 340u);
}

TEST(InstallerStop, BeforeStartReturnsPromptlyAndKeepsStageZero) {
  ScriptedInstaller installer;
  ASSERT_TRUE(installer.Init());
  ASSERT_TRUE(ReturnsWithinAMinute([&] { installer.Stop(); }));
  EXPECT_EQ(installer.stage(), 0);
  EXPECT_EQ(installer.passes.load(), 0);
  EXPECT_TRUE(installer.cancelRequested());
}

TEST(InstallerStop, EndsAParkedWorkerWithoutTouchingStageOrError) {
  ScriptedInstaller installer;
  installer.failuresLeft = {0, 0, 5};
  ASSERT_TRUE(installer.Init());
  installer.Start();
  ASSERT_TRUE(WaitFor([&] { return installer.error() == 12; }));
  installer.Stop();
  EXPECT_EQ(installer.stage(), 3);
  EXPECT_EQ(installer.error(), 12);
  installer.Stop();  // twice is harmless
}

TEST(InstallerStop, WithoutInitIsHarmless) {
  ScriptedInstaller installer;
  installer.Stop();
  EXPECT_EQ(installer.stage(), 0);
}

TEST(ClientInstaller, InitBuildsPackageUrls) {
  ClientInstaller installer;
  ASSERT_TRUE(installer.Init("http://127.0.0.1:1"));
  EXPECT_EQ(installer.packageUrl(), "http://127.0.0.1:1/apps/0/master/packages/latest");
  EXPECT_EQ(installer.specUrl(), "http://127.0.0.1:1/apps/0/master/packages/latest/spec.json");
  ClientProgress progress;
  installer.GetProgress(&progress);
  EXPECT_EQ(progress.stage, 0);
  EXPECT_EQ(progress.downloadTotal, 0u);
}

TEST(ClientInstaller, StopBeforeStartTerminatesTheSuspendedWorker) {
  ClientInstaller installer;
  ASSERT_TRUE(installer.Init("http://127.0.0.1:1"));
  ASSERT_TRUE(ReturnsWithinAMinute([&] { installer.Stop(); }));
  EXPECT_EQ(installer.stage(), 0);
  EXPECT_EQ(installer.error(), 0);
}

class GameInit : public ::testing::Test {
 protected:
  void Write(const std::string& name, const std::string& text) {
    ASSERT_TRUE(tollivo_test::WriteWholeFile(scratch_ / name, text));
  }
  tollivo_test::ScratchDir scratch_;
  const std::string dir_ = scratch_.path();
};

TEST_F(GameInit, NoDescriptionMeansNoGame) {
  GameInstaller installer;
  EXPECT_FALSE(installer.Init(dir_, "http://127.0.0.1:1"));
  EXPECT_EQ(installer.error(), 0);
}

TEST_F(GameInit, FolderNamedLikeTheDescriptionDoesNotCount) {
  ASSERT_TRUE(tessar::sys::CreateDirs(dir_ + "\\gameinfo.json"));
  GameInstaller installer;
  EXPECT_FALSE(installer.Init(dir_, "http://127.0.0.1:1"));
}

TEST_F(GameInit, MalformedDescriptionIsAGameWithErrorOne) {
  Write("gameinfo.json", "{\"head\": \"1.2.3\", \"files\": {}}");
  GameInstaller installer;
  EXPECT_TRUE(installer.Init(dir_, "http://127.0.0.1:1"));
  EXPECT_EQ(installer.error(), kGameInfoInvalid);
  EXPECT_EQ(installer.stage(), 0);
}

TEST_F(GameInit, ValidDescriptionIsNamedNoName) {
  Write("gameinfo.json", "{\"head\": \"2.0.0.1\", \"files\": {}}");
  GameInstaller installer;
  EXPECT_TRUE(installer.Init(dir_, "http://127.0.0.1:1"));
  EXPECT_EQ(installer.error(), 0);
  EXPECT_EQ(installer.gameName(), L"NO_NAME");
  EXPECT_EQ(installer.spec().version, ParseVersion("2.0.0.1"));
}

TEST(DefaultLibrary, IsTollivoLibraryOnADriveRoot) {
  std::string path = DefaultLibraryPath();
  ASSERT_EQ(path.size(), 17u);
  EXPECT_GE(path[0], 'A');
  EXPECT_LE(path[0], 'Z');
  EXPECT_EQ(path.substr(1), ":\\TollivoLibrary");
}

struct HashTextCase {
  const char* text;
  bool sha256;
};

TEST(HashText, OnlySixtyFourHexDigitsAreChecked) {
  const HashTextCase cases[] = {
      {"nil", false},
      {"", false},
      {"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", true},
      {"BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD", true},
      {"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015a", false},
      {"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015adf", false},
      {"ga7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", false},
      {"a9993e364706816aba3e25717850c26c9cd0d89d", false},  // a SHA-1
  };
  for (const HashTextCase& c : cases) EXPECT_EQ(IsSha256Text(c.text), c.sha256) << c.text;
  EXPECT_TRUE(SameHashText("abCD", "ABcd"));
  EXPECT_FALSE(SameHashText("abcd", "abce"));
  EXPECT_FALSE(SameHashText("abc", "abcd"));
}

TEST_F(GameInit, Sha256OfFileMatchesKnownVectors) {
  Write("abc.txt", "abc");
  Write("empty.txt", "");
  std::string hex;
  ASSERT_TRUE(Sha256OfFile(dir_ + "\\abc.txt", &hex));
  EXPECT_EQ(hex, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  ASSERT_TRUE(Sha256OfFile(dir_ + "\\empty.txt", &hex));
  EXPECT_EQ(hex, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_FALSE(Sha256OfFile(dir_ + "\\missing.txt", &hex));
}

// The rebuild hashes a target while writing it, in the pieces the patch
// engine hands over: any split of the bytes must give the file's digest.
TEST_F(GameInit, Sha256HasherGivesTheFileDigestForAnySplit) {
  std::string data;
  for (int i = 0; i < 200000; ++i) data += static_cast<char>((i * 7919) >> 3);
  Write("data.bin", data);
  std::string whole;
  ASSERT_TRUE(Sha256OfFile(dir_ + "\\data.bin", &whole));
  struct SplitCase {
    size_t piece;
  };
  const SplitCase cases[] = {{1}, {63}, {64}, {65}, {4096}, {65537}, {200000}};
  for (const SplitCase& c : cases) {
    Sha256Hasher hasher;
    for (size_t at = 0; at < data.size(); at += c.piece) {
      size_t n = data.size() - at < c.piece ? data.size() - at : c.piece;
      ASSERT_TRUE(hasher.Update(data.data() + at, n));
    }
    std::string hex;
    ASSERT_TRUE(hasher.Finish(&hex));
    EXPECT_EQ(hex, whole) << "pieces of " << c.piece;
  }
  Sha256Hasher abc;
  std::string hex;
  ASSERT_TRUE(abc.Update("ab", 2) && abc.Update("", 0) && abc.Update("c", 1));
  ASSERT_TRUE(abc.Finish(&hex));
  EXPECT_EQ(hex, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Spent: a second digest is refused rather than made up.
  EXPECT_FALSE(abc.Finish(&hex));
}

}  // namespace
}  // namespace halcyte
