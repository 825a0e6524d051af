// The crash filter: the reporter's command line, the inherited process
// handle it gets, and a real unhandled exception handed to it.
//
// The reporter used here is this test executable itself, started by the
// filter with GTEST_FILTER naming the probe below: the probe reads the
// crashing process's EXCEPTION_POINTERS through the handle it was given and
// writes what it found to the file named by TOLLIVO_PROBE_OUT.
#include "platform/sys/crash_filter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <functional>
#include <string>

#include "platform/sys/file_ops.h"
#include "platform/sys/log.h"
#include "platform/sys/system_info.h"
#include "platform/utils/text.h"
#include "tests/support/scratch_dir.h"

namespace tessar {
namespace sys {
namespace {

using tollivo_test::ReadWholeFile;
using tollivo_test::ScratchDir;

const DWORD kProbeCode = 0xE0C0FFEE;

TEST(CrashFilterTest, CommandLineText) {
  wchar_t line[512];
  // An arbitrary address: the expected text depends only on its numeric value.
  EXCEPTION_POINTERS* pointers = reinterpret_cast<EXCEPTION_POINTERS*>(0x0012FF40);
  ASSERT_TRUE(
      FormatCrashCommandLine(line, reinterpret_cast<HANDLE>(0x1F4), 4000000000u, 17, pointers));
  // Each value is printed in decimal: handle 0x1F4 becomes 500, address 0x0012FF40 becomes
  // 1244992, and the process id 4000000000, above INT_MAX, is printed unsigned.
  EXPECT_STREQ(L"--parent:500 --pid:4000000000 --tid:17 --ep:1244992", line);
}

// Sets the probe's environment and the reporter path for one test.
class CrashReporterTest : public ::testing::Test {
 protected:
  // The environment set here is passed on to the reporter the filter starts: GTEST_FILTER limits
  // that run to the probe, and the second variable lets its DISABLED_ test run.
  void SetUp() override {
    // Kept so TearDown can restore the log state, including the reporter path overwritten below.
    saved_ = g_logState;
    outPath_ = scratch_ / "probe.txt";
    SetEnvironmentVariableW(L"GTEST_FILTER", L"CrashReporterProbe.DISABLED_Record");
    SetEnvironmentVariableW(L"GTEST_ALSO_RUN_DISABLED_TESTS", L"1");
    SetEnvironmentVariableA("TOLLIVO_PROBE_OUT", outPath_.c_str());
    std::string self = GetExePath();
    // The path is copied with strcpy into a buffer of kLogPathBytes, so it must fit with its
    // terminator.
    ASSERT_LT(self.size(), static_cast<size_t>(kLogPathBytes));
    std::strcpy(g_logState.crashReporterPath, self.c_str());
  }
  void TearDown() override {
    SetEnvironmentVariableW(L"GTEST_FILTER", nullptr);
    SetEnvironmentVariableW(L"GTEST_ALSO_RUN_DISABLED_TESTS", nullptr);
    SetEnvironmentVariableW(L"TOLLIVO_PROBE_OUT", nullptr);
    g_logState = saved_;
  }

  LogState saved_;
  ScratchDir scratch_;
  std::string outPath_;
};

TEST_F(CrashReporterTest, ReporterGetsAHandleToReadTheException) {
  // A zeroed record and context with only the code set; the probe reads the code back from this
  // process's memory.
  EXCEPTION_RECORD record;
  std::memset(&record, 0, sizeof(record));
  record.ExceptionCode = kProbeCode;
  CONTEXT context;
  std::memset(&context, 0, sizeof(context));
  EXCEPTION_POINTERS pointers = {&record, &context};

  EXPECT_EQ(EXCEPTION_EXECUTE_HANDLER, CrashFilter(&pointers));
  // The filter waited for the reporter, so its findings are complete.
  char expected[128];
  // Same format as the probe writes, so the whole file must match exactly.
  std::snprintf(expected, sizeof(expected), "pid=%lu tid=%lu code=%08lx", GetCurrentProcessId(),
                GetCurrentThreadId(), kProbeCode);
  EXPECT_EQ(expected, ReadWholeFile(outPath_));
  // ...and let the log lock go.
  EXPECT_FALSE(IsLogLockedByThisThread());
  // Locking and unlocking again shows the filter did not leave the lock held.
  LockLog();
  UnlockLog();
}

TEST_F(CrashReporterTest, MissingReporterStillEndsTheFilter) {
  // A reporter that cannot start; the probe never runs, so its output file stays absent.
  std::strcpy(g_logState.crashReporterPath, "C:\\no\\such\\dumper.exe");
  EXCEPTION_RECORD record = {};
  EXCEPTION_POINTERS pointers = {&record, nullptr};
  EXPECT_EQ(EXCEPTION_EXECUTE_HANDLER, CrashFilter(&pointers));
  EXPECT_FALSE(IsLogLockedByThisThread());
  // ReadWholeFile gives "<missing>" for a file that does not exist.
  EXPECT_EQ("<missing>", ReadWholeFile(outPath_));
}

TEST_F(CrashReporterTest, FaultWhileHoldingTheLogLockDoesNotWaitForItself) {
  std::strcpy(g_logState.crashReporterPath, "C:\\no\\such\\dumper.exe");
  EXCEPTION_RECORD record = {};
  EXCEPTION_POINTERS pointers = {&record, nullptr};
  // The filter is entered while this thread already holds the log lock, and it must come back with
  // the lock still held.
  LockLog();
  EXPECT_EQ(EXCEPTION_EXECUTE_HANDLER, CrashFilter(&pointers));  // would spin for ever otherwise
  EXPECT_TRUE(IsLogLockedByThisThread());
  UnlockLog();
}

// The death test's child runs this body again: it takes the probe file and
// the reporter settings from the environment its parent set.
TEST(CrashReporterDeathTest, UnhandledExceptionReachesTheReporter) {
  char out[MAX_PATH];
  // The parent finds no probe path set; the death test's child inherits the one the parent set and
  // reuses it.
  const bool parent = GetEnvironmentVariableA("TOLLIVO_PROBE_OUT", out, MAX_PATH) == 0;
  if (parent) {
    char temp[MAX_PATH];
    ASSERT_GT(GetTempPathA(MAX_PATH, temp), 0u);
    // The file name carries the parent's process id, and any stale copy is deleted so an earlier
    // run's result is not read.
    std::snprintf(out, sizeof(out), "%stollivo_crash_probe_%lu.txt", temp, GetCurrentProcessId());
    DeleteFileA(out);
    SetEnvironmentVariableA("TOLLIVO_PROBE_OUT", out);
    SetEnvironmentVariableW(L"GTEST_FILTER", L"CrashReporterProbe.DISABLED_Record");
    SetEnvironmentVariableW(L"GTEST_ALSO_RUN_DISABLED_TESTS", L"1");
  }
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  // The child installs the filter and raises a noncontinuable exception; it must end with the
  // probe code as its exit code.
  EXPECT_EXIT(
      {
        std::strcpy(g_logState.crashReporterPath, GetExePath().c_str());
        SetUnhandledExceptionFilter(CrashFilter);
        RaiseException(kProbeCode, EXCEPTION_NONCONTINUABLE, 0, nullptr);
      },
      ::testing::ExitedWithCode(static_cast<int>(kProbeCode)), "");
  // Cleared before reading so later tests do not start reporters.
  SetEnvironmentVariableW(L"GTEST_FILTER", nullptr);
  SetEnvironmentVariableW(L"GTEST_ALSO_RUN_DISABLED_TESTS", nullptr);
  SetEnvironmentVariableW(L"TOLLIVO_PROBE_OUT", nullptr);
  std::string found = ReadWholeFile(out);
  DeleteFileA(out);
  // Another process (the death test's child) crashed, with this code.
  EXPECT_NE(std::string::npos, found.find("code=e0c0ffee")) << found;
  // The recorded pid must not be the parent's, so the crash came from the child.
  EXPECT_EQ(std::string::npos, found.find("pid=" + std::to_string(GetCurrentProcessId()) + " "))
      << found;
}

// This executable carries the reporter packed as the installer carries it,
// and the stripped reporter it was packed from (tests/CMakeLists.txt), under
// names of their own: InitLogging must find no reporter here (log_test.cpp).
std::string OwnResource(const wchar_t* name) {
  // Each step depends on the one before; a failure anywhere gives an empty string, which the
  // fixture's size checks then reject.
  HMODULE module = GetModuleHandleW(nullptr);
  HRSRC resource = FindResourceW(module, name, RT_RCDATA);
  HGLOBAL loaded = resource ? LoadResource(module, resource) : nullptr;
  const char* data = loaded ? static_cast<const char*>(LockResource(loaded)) : nullptr;
  return data ? std::string(data, SizeofResource(module, resource)) : std::string();
}

class CrashReporterPackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    packed_ = OwnResource(L"TOLLIVO_PACKED_REPORTER");
    plain_ = OwnResource(L"TOLLIVO_PLAIN_REPORTER");
    // The plain reporter must be larger than the packed one and start with "MZ".
    ASSERT_GT(packed_.size(), 64u);
    ASSERT_GT(plain_.size(), packed_.size());
    ASSERT_EQ(0, plain_.compare(0, 2, "MZ"));
  }

  std::string packed_;
  std::string plain_;
};

TEST_F(CrashReporterPackTest, UnpacksToTheStrippedReporter) {
  // Prefilled so the test shows the output is fully replaced, not appended to.
  std::string out = "left over";
  ASSERT_TRUE(UnpackCrashReporter(packed_.data(), packed_.size(), &out));
  EXPECT_TRUE(out == plain_) << out.size() << " bytes unpacked, " << plain_.size() << " expected";
}

struct Damage {
  const char* what;
  std::function<void(std::string&)> apply;
};

void Flip(std::string& s, size_t at) { s[at] = static_cast<char>(s[at] ^ 0x40); }

// Offsets count from the start or the end of the packed copy, so each damage falls in the same
// region whatever its size; the last two replace the whole input.
const Damage kDamages[] = {
    {"a flipped byte in the stream header", [](std::string& s) { Flip(s, 8); }},
    {"a flipped byte in the block header", [](std::string& s) { Flip(s, 13); }},
    {"a flipped byte early in the compressed data", [](std::string& s) { Flip(s, 100); }},
    {"a flipped byte in the middle", [](std::string& s) { Flip(s, s.size() / 2); }},
    {"a flipped byte late in the compressed data", [](std::string& s) { Flip(s, s.size() - 80); }},
    {"a flipped byte in the index", [](std::string& s) { Flip(s, s.size() - 16); }},
    {"a flipped byte in the stream footer", [](std::string& s) { Flip(s, s.size() - 3); }},
    {"the last byte cut off", [](std::string& s) { s.pop_back(); }},
    {"cut in half", [](std::string& s) { s.resize(s.size() / 2); }},
    {"cut after the stream header", [](std::string& s) { s.resize(12); }},
    {"bytes after the stream", [](std::string& s) { s += "MZ\x90"; }},
    {"empty", [](std::string& s) { s.clear(); }},
    {"not packed at all", [](std::string& s) { s = OwnResource(L"TOLLIVO_PLAIN_REPORTER"); }},
};

TEST_F(CrashReporterPackTest, DamagedCopiesAreRefused) {
  for (const Damage& damage : kDamages) {
    std::string copy = packed_;
    damage.apply(copy);
    // Guards against a damage that leaves the copy unchanged, which would make the refusal check
    // meaningless.
    ASSERT_TRUE(packed_ != copy) << damage.what;
    std::string out = "left over";
    EXPECT_FALSE(UnpackCrashReporter(copy.data(), copy.size(), &out)) << damage.what;
    // A refused input must also leave the output empty, not partly filled.
    EXPECT_TRUE(out.empty()) << damage.what;
  }
}

// Installs into a product folder of its own below the Windows folder, which
// is removed again.
class CrashReporterInstallTest : public CrashReporterPackTest {
 protected:
  void SetUp() override {
    CrashReporterPackTest::SetUp();
    // The process id keeps concurrent runs in separate folders.
    product_ = "TollivoCrashTest_" + std::to_string(GetCurrentProcessId());
    wchar_t windows[MAX_PATH];
    UINT length = GetSystemWindowsDirectoryW(windows, MAX_PATH);
    ASSERT_TRUE(length > 0 && length < MAX_PATH);
    parent_ = utils::WideToUtf8(windows) + "\\" + product_;
    folder_ = parent_ + "\\CrashReporter";
    target_ = folder_ + "\\dumper.exe";
    // Clears leftovers from a run that ended before TearDown.
    RemoveTree(parent_);
  }
  void TearDown() override { RemoveTree(parent_); }

  std::string product_;
  std::string parent_;
  std::string folder_;
  std::string target_;
};

TEST_F(CrashReporterInstallTest, IntactCopyReplacesAnOlderReporter) {
  ASSERT_TRUE(CreateDirs(folder_));
  ASSERT_TRUE(tollivo_test::WriteWholeFile(target_, std::string("MZ an older reporter")));
  // Returns the installed file's path, or an empty string on failure.
  std::string path = InstallCrashReporterFrom(packed_.data(), packed_.size(), product_.c_str());
  ASSERT_FALSE(path.empty());
  EXPECT_TRUE(tollivo_test::ReadWholeFile(path) == plain_);
  // The returned path and the expected target both hold the unpacked reporter, so the older file
  // was replaced.
  EXPECT_TRUE(tollivo_test::ReadWholeFile(target_) == plain_);
}

TEST_F(CrashReporterInstallTest, DamagedCopyWritesNothingAndLeavesTheInstalledReporter) {
  ASSERT_TRUE(CreateDirs(folder_));
  const std::string installed = "MZ the reporter installed before";
  ASSERT_TRUE(tollivo_test::WriteWholeFile(target_, installed));
  for (const Damage& damage : kDamages) {
    std::string copy = packed_;
    damage.apply(copy);
    EXPECT_EQ("", InstallCrashReporterFrom(copy.data(), copy.size(), product_.c_str()))
        << damage.what;
    EXPECT_TRUE(installed == tollivo_test::ReadWholeFile(target_)) << damage.what;
    // No staging file may remain after a refused copy.
    EXPECT_EQ("<missing>", tollivo_test::ReadWholeFile(folder_ + "\\dumper.new")) << damage.what;
  }
}

// The reporter's side. Runs only when started by CrashFilter (see above).
TEST(CrashReporterProbe, DISABLED_Record) {
  unsigned long parent = 0, pid = 0, tid = 0, ep = 0;
  // All four values must parse, in the form CommandLineText checks.
  ASSERT_EQ(4, std::swscanf(GetCommandLineW(), L"--parent:%lu --pid:%lu --tid:%lu --ep:%lu",
                            &parent, &pid, &tid, &ep));
  // The parent value is a handle valid in this process; GetProcessId confirms it refers to the
  // crashing process.
  HANDLE process = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(parent));
  ASSERT_EQ(pid, GetProcessId(process));
  EXCEPTION_POINTERS pointers;
  SIZE_T got = 0;
  // The ep address is read in the crashing process to get its EXCEPTION_POINTERS, and the record
  // is then read through the pointer inside them.
  ASSERT_TRUE(ReadProcessMemory(process, reinterpret_cast<void*>(static_cast<uintptr_t>(ep)),
                                &pointers, sizeof(pointers), &got));
  EXCEPTION_RECORD record;
  ASSERT_TRUE(ReadProcessMemory(process, pointers.ExceptionRecord, &record, sizeof(record), &got));
  char text[128];
  std::snprintf(text, sizeof(text), "pid=%lu tid=%lu code=%08lx", pid, tid, record.ExceptionCode);
  // Set by the fixture or the death test's parent; without it the probe cannot report.
  const char* out = std::getenv("TOLLIVO_PROBE_OUT");
  ASSERT_NE(nullptr, out);
  ASSERT_TRUE(tollivo_test::WriteWholeFile(out, text));
}

}  // namespace
}  // namespace sys
}  // namespace tessar
