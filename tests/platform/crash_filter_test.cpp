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
#include <string>

#include "platform/sys/log.h"
#include "platform/sys/system_info.h"
#include "tests/support/scratch_dir.h"

namespace tessar {
namespace sys {
namespace {

using tollivo_test::ReadWholeFile;
using tollivo_test::ScratchDir;

const DWORD kProbeCode = 0xE0C0FFEE;

TEST(CrashFilterTest, CommandLineText) {
  wchar_t line[512];
  EXCEPTION_POINTERS* pointers = reinterpret_cast<EXCEPTION_POINTERS*>(0x0012FF40);
  ASSERT_TRUE(
      FormatCrashCommandLine(line, reinterpret_cast<HANDLE>(0x1F4), 4000000000u, 17, pointers));
  EXPECT_STREQ(L"--parent:500 --pid:4000000000 --tid:17 --ep:1244992", line);
}

// Sets the probe's environment and the reporter path for one test.
class CrashReporterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = g_logState;
    outPath_ = scratch_ / "probe.txt";
    SetEnvironmentVariableW(L"GTEST_FILTER", L"CrashReporterProbe.DISABLED_Record");
    SetEnvironmentVariableW(L"GTEST_ALSO_RUN_DISABLED_TESTS", L"1");
    SetEnvironmentVariableA("TOLLIVO_PROBE_OUT", outPath_.c_str());
    std::string self = GetExePath();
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
  EXCEPTION_RECORD record;
  std::memset(&record, 0, sizeof(record));
  record.ExceptionCode = kProbeCode;
  CONTEXT context;
  std::memset(&context, 0, sizeof(context));
  EXCEPTION_POINTERS pointers = {&record, &context};

  EXPECT_EQ(EXCEPTION_EXECUTE_HANDLER, CrashFilter(&pointers));
  // The filter waited for the reporter, so its findings are complete.
  char expected[128];
  std::snprintf(expected, sizeof(expected), "pid=%lu tid=%lu code=%08lx", GetCurrentProcessId(),
                GetCurrentThreadId(), kProbeCode);
  EXPECT_EQ(expected, ReadWholeFile(outPath_));
  // ...and let the log lock go.
  EXPECT_FALSE(IsLogLockedByThisThread());
  LockLog();
  UnlockLog();
}

TEST_F(CrashReporterTest, MissingReporterStillEndsTheFilter) {
  std::strcpy(g_logState.crashReporterPath, "C:\\no\\such\\dumper.exe");
  EXCEPTION_RECORD record = {};
  EXCEPTION_POINTERS pointers = {&record, nullptr};
  EXPECT_EQ(EXCEPTION_EXECUTE_HANDLER, CrashFilter(&pointers));
  EXPECT_FALSE(IsLogLockedByThisThread());
  EXPECT_EQ("<missing>", ReadWholeFile(outPath_));
}

TEST_F(CrashReporterTest, FaultWhileHoldingTheLogLockDoesNotWaitForItself) {
  std::strcpy(g_logState.crashReporterPath, "C:\\no\\such\\dumper.exe");
  EXCEPTION_RECORD record = {};
  EXCEPTION_POINTERS pointers = {&record, nullptr};
  LockLog();
  EXPECT_EQ(EXCEPTION_EXECUTE_HANDLER, CrashFilter(&pointers));  // would spin for ever otherwise
  EXPECT_TRUE(IsLogLockedByThisThread());
  UnlockLog();
}

// The death test's child runs this body again: it takes the probe file and
// the reporter settings from the environment its parent set.
TEST(CrashReporterDeathTest, UnhandledExceptionReachesTheReporter) {
  char out[MAX_PATH];
  const bool parent = GetEnvironmentVariableA("TOLLIVO_PROBE_OUT", out, MAX_PATH) == 0;
  if (parent) {
    char temp[MAX_PATH];
    ASSERT_GT(GetTempPathA(MAX_PATH, temp), 0u);
    std::snprintf(out, sizeof(out), "%stollivo_crash_probe_%lu.txt", temp, GetCurrentProcessId());
    DeleteFileA(out);
    SetEnvironmentVariableA("TOLLIVO_PROBE_OUT", out);
    SetEnvironmentVariableW(L"GTEST_FILTER", L"CrashReporterProbe.DISABLED_Record");
    SetEnvironmentVariableW(L"GTEST_ALSO_RUN_DISABLED_TESTS", L"1");
  }
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  EXPECT_EXIT(
      {
        std::strcpy(g_logState.crashReporterPath, GetExePath().c_str());
        SetUnhandledExceptionFilter(CrashFilter);
        RaiseException(kProbeCode, EXCEPTION_NONCONTINUABLE, 0, nullptr);
      },
      ::testing::ExitedWithCode(static_cast<int>(kProbeCode)), "");
  SetEnvironmentVariableW(L"GTEST_FILTER", nullptr);
  SetEnvironmentVariableW(L"GTEST_ALSO_RUN_DISABLED_TESTS", nullptr);
  SetEnvironmentVariableW(L"TOLLIVO_PROBE_OUT", nullptr);
  std::string found = ReadWholeFile(out);
  DeleteFileA(out);
  // Another process (the death test's child) crashed, with this code.
  EXPECT_NE(std::string::npos, found.find("code=e0c0ffee")) << found;
  EXPECT_EQ(std::string::npos, found.find("pid=" + std::to_string(GetCurrentProcessId()) + " "))
      << found;
}

// The reporter's side. Runs only when started by CrashFilter (see above).
TEST(CrashReporterProbe, DISABLED_Record) {
  unsigned long parent = 0, pid = 0, tid = 0, ep = 0;
  ASSERT_EQ(4, std::swscanf(GetCommandLineW(), L"--parent:%lu --pid:%lu --tid:%lu --ep:%lu",
                            &parent, &pid, &tid, &ep));
  HANDLE process = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(parent));
  ASSERT_EQ(pid, GetProcessId(process));
  EXCEPTION_POINTERS pointers;
  SIZE_T got = 0;
  ASSERT_TRUE(ReadProcessMemory(process, reinterpret_cast<void*>(static_cast<uintptr_t>(ep)),
                                &pointers, sizeof(pointers), &got));
  EXCEPTION_RECORD record;
  ASSERT_TRUE(ReadProcessMemory(process, pointers.ExceptionRecord, &record, sizeof(record), &got));
  char text[128];
  std::snprintf(text, sizeof(text), "pid=%lu tid=%lu code=%08lx", pid, tid, record.ExceptionCode);
  const char* out = std::getenv("TOLLIVO_PROBE_OUT");
  ASSERT_NE(nullptr, out);
  ASSERT_TRUE(tollivo_test::WriteWholeFile(out, text));
}

}  // namespace
}  // namespace sys
}  // namespace tessar
