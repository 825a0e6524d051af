// The line logger: line format, thresholds, file appends from two threads,
// InitLogging's paths and the end of a Fault record.
#include "platform/sys/log.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/sys/crash_filter.h"
#include "platform/sys/file_ops.h"
#include "platform/sys/path.h"
#include "platform/sys/system_info.h"
#include "tests/support/scratch_dir.h"

namespace tessar {
namespace sys {
namespace {

using tollivo_test::ReadWholeFile;
using tollivo_test::ScratchDir;

// Splits text at each line feed and drops the feeds, so "a\nb\n" gives {"a", "b"} and leaves start
// at 4, the text's size.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', start)) {
    lines.push_back(text.substr(start, at - start));
    start = at + 1;
  }
  // Any text after the last feed is left out of the lines, so a record that lacks its line feed
  // fails here rather than going unseen.
  EXPECT_EQ(text.size(), start) << "text after the last line feed";
  return lines;
}

// Points the logger at a scratch file and restores the state afterwards.
class LogTest : public ::testing::Test {
 protected:
  // The whole of g_logState is copied so TearDown can put back every field, including the
  // fixed-size path buffers.
  void SetUp() override {
    saved_ = g_logState;
    logPath_ = scratch_ / "logs/test.log";
    // A strict less-than leaves room for the terminating NUL that strcpy writes into logFilePath.
    ASSERT_LT(logPath_.size(), static_cast<size_t>(kLogPathBytes));
    std::strcpy(g_logState.logFilePath, logPath_.c_str());
    // Only the file is written and Verbose records are dropped, which later tests rely on.
    g_logState.logOutputs = kLogToFile;
    g_logState.logThreshold = kLogInfo;
  }
  void TearDown() override { g_logState = saved_; }

  // Reads the whole file on each call, so a test sees every line appended up to that point.
  std::string Log() const { return ReadWholeFile(logPath_); }

  LogState saved_;
  ScratchDir scratch_;
  std::string logPath_;
};

// Levels 0 to 4 have names; any other value, negative ones included, is shown as Level_ followed
// by its number in decimal.
TEST(LogTagTest, TagsOfEveryLevel) {
  EXPECT_EQ("[Verbose]", LogTag(0));
  EXPECT_EQ("[Info]", LogTag(1));
  EXPECT_EQ("[Warning]", LogTag(2));
  EXPECT_EQ("[Error]", LogTag(3));
  EXPECT_EQ("[Fault]", LogTag(4));
  EXPECT_EQ("[Level_7]", LogTag(7));
  EXPECT_EQ("[Level_-1]", LogTag(-1));
}

// Only the text after the last separator is kept, whether that separator is a slash or a
// backslash.
TEST(LogTagTest, FileNameOfSourcePath) {
  EXPECT_STREQ("client_installer.cpp", LogFileName("/work/installer/client_installer.cpp"));
  EXPECT_STREQ("a.cpp", LogFileName("x\\y\\a.cpp"));
  EXPECT_STREQ("a.cpp", LogFileName("a.cpp"));
}

// The default threshold of 3 is the Error level (LogTag(3) is "[Error]"), and no outputs are set.
TEST(LogStateTest, DefaultsBeforeInitLogging) {
  // Nothing in this test executable calls InitLogging outside LogInitTest,
  // which restores the state.
  EXPECT_EQ(3, g_logState.logThreshold);
  EXPECT_EQ(0u, g_logState.logOutputs);
  EXPECT_STREQ("mendor.log", g_logState.logFilePath);
  EXPECT_STREQ("dumper.exe", g_logState.crashReporterPath);
}

TEST_F(LogTest, OneLinePerRecordInTheDocumentedFormat) {
  // The line number taken is the one of the TLOG statement below, because a record carries the
  // line where the macro is written.
  const int line = __LINE__ + 1;
  TLOG_WARNING << "Stage = " << 3;
  // A line is the tag, a colon, the text, the source file name, the line number and a line feed.
  EXPECT_EQ("[Warning]: Stage = 3 log_test.cpp " + std::to_string(line) + "\n", Log());
}

TEST_F(LogTest, RecordWithExplicitFileAndLine) {
  {
    // Begin gives the record its text, and End writes the line and clears the text.
    LogRecord record(kLogError, "F", 384);
    Begin(record);
    ASSERT_NE(nullptr, record.text);
    *record.text << "Error = " << -2 << " path " << std::string("C:/x");
    End(record);
    EXPECT_EQ(nullptr, record.text);
  }
  EXPECT_EQ("[Error]: Error = -2 path C:/x F 384\n", Log());
}

// What a record's text makes of each kind of value a line holds: integers
// in decimal at the ends of their ranges, characters as themselves.
TEST(LogTextTest, ValuesAsALineShowsThem) {
  // Each row puts values into a fresh LogText and names the exact string that must come out.
  struct Row {
    std::function<void(LogText&)> put;
    const char* expected;
  };
  const Row rows[] = {
      {[](LogText& t) { t << 0; }, "0"},
      {[](LogText& t) { t << INT32_MIN; }, "-2147483648"},
      {[](LogText& t) { t << UINT32_MAX; }, "4294967295"},
      {[](LogText& t) { t << static_cast<DWORD>(0xC0000005); }, "3221225477"},
      {[](LogText& t) { t << INT64_MIN; }, "-9223372036854775808"},
      {[](LogText& t) { t << UINT64_MAX; }, "18446744073709551615"},
      {[](LogText& t) { t << static_cast<short>(-7) << static_cast<size_t>(12); }, "-712"},
      {[](LogText& t) { t << 'x' << ' ' << true << false; }, "x 10"},
      {[](LogText& t) { t << "a" << std::string("b") << static_cast<const char*>(nullptr) << "c"; },
       "abc"},
  };
  for (const Row& row : rows) {
    LogText text;
    row.put(text);
    EXPECT_EQ(row.expected, text.str());
  }
  // The string's length is used rather than its first NUL, so all three bytes stay.
  LogText embedded;
  embedded << std::string("b\0c", 3);
  EXPECT_EQ(std::string("b\0c", 3), embedded.str());
}

// Level 7 is above every named level, so it is written under the Info threshold.
TEST_F(LogTest, BeginTwiceKeepsTheFirstText) {
  LogRecord record(7, "G", 1);
  Begin(record);
  LogText* first = record.text;
  *record.text << "kept";
  // A second Begin on a record that already has text keeps that text, so what was written before
  // is not lost.
  Begin(record);
  EXPECT_EQ(first, record.text);
  End(record);
  EXPECT_EQ("[Level_7]: kept G 1\n", Log());
}

// Under Info, Verbose (0) is dropped while Info, Warning and 7 are written; the file then holds
// three lines.
TEST_F(LogTest, ThresholdDecidesWhatIsWritten) {
  TLOG_VERBOSE << "verbose";
  TLOG_INFO << "info";
  TLOG_WARNING << "warning";
  TLOG(7) << "seven";
  std::vector<std::string> lines = SplitLines(Log());
  ASSERT_EQ(3u, lines.size());
  EXPECT_EQ(0u, lines[0].find("[Info]: info log_test.cpp "));
  EXPECT_EQ(0u, lines[1].find("[Warning]: warning log_test.cpp "));
  EXPECT_EQ(0u, lines[2].find("[Level_7]: seven log_test.cpp "));

  // After raising the threshold the file keeps its three lines, and only the Error record adds a
  // fourth.
  g_logState.logThreshold = kLogError;  // as before InitLogging
  TLOG_INFO << "dropped";
  TLOG_WARNING << "dropped";
  TLOG_ERROR << "error";
  lines = SplitLines(Log());
  ASSERT_EQ(4u, lines.size());
  EXPECT_EQ(0u, lines[3].find("[Error]: error "));
}

// A LogMessage is begun in its constructor only when its level reaches the threshold; the line is
// written when it is destroyed at the end of the scope.
TEST_F(LogTest, RecordsBelowTheThresholdAreNeverBegun) {
  {
    LogMessage verbose(kLogVerbose, "F", 1);
    LogMessage info(kLogInfo, "F", 2);
    EXPECT_FALSE(verbose.IsBegun());
    EXPECT_TRUE(info.IsBegun());
    // Writing to a message that was not begun is accepted and discarded.
    verbose.stream() << "never";  // dropped
    info.stream() << "begun";
  }
  EXPECT_EQ("[Info]: begun F 2\n", Log());
}

// With no outputs, the log file is not even created.
TEST_F(LogTest, NoOutputsWritesNothing) {
  g_logState.logOutputs = 0;
  TLOG_ERROR << "nowhere";
  EXPECT_FALSE(IsFile(logPath_));
}

// Wide strings are converted to UTF-8, and the expected bytes are the UTF-8 form of those two
// characters followed by "!".
TEST_F(LogTest, WideTextIsWrittenAsUtf8) {
  TLOG_INFO << L"\u6258\u5229" << std::wstring(L"!");
  std::string text = Log();
  EXPECT_EQ(0u, text.find("[Info]: \xE6\x89\x98\xE5\x88\xA9! log_test.cpp "));
}

// The log is appended to, not truncated, so the line already in the file stays first.
TEST_F(LogTest, AppendsToAnExistingFile) {
  ASSERT_TRUE(CreateDirs(DirectoryOf(logPath_)));
  ASSERT_TRUE(tollivo_test::WriteWholeFile(logPath_, "earlier line\n"));
  TLOG_INFO << "later";
  std::vector<std::string> lines = SplitLines(Log());
  ASSERT_EQ(2u, lines.size());
  EXPECT_EQ("earlier line", lines[0]);
  EXPECT_EQ(0u, lines[1].find("[Info]: later "));
}

// Once the log folder is removed, the next record creates it again; only the second line is in the
// new file.
TEST_F(LogTest, RecreatesADeletedLogDirectory) {
  TLOG_INFO << "first";
  ASSERT_TRUE(IsFile(logPath_));
  ASSERT_TRUE(RemoveTree(DirectoryOf(logPath_)));
  ASSERT_FALSE(IsFile(logPath_));
  TLOG_INFO << "second";
  std::vector<std::string> lines = SplitLines(Log());
  ASSERT_EQ(1u, lines.size());
  EXPECT_EQ(0u, lines[0].find("[Info]: second "));
}

// Lines from the two threads may interleave freely, but each line must be whole, and each thread's
// lines must appear in the order it wrote them.
TEST_F(LogTest, TwoThreadsAppendWholeLines) {
  const int kLines = 150;
  auto writer = [](const char* name) {
    for (int i = 0; i < kLines; ++i) TLOG_WARNING << name << " line " << i;
  };
  std::thread first(writer, "alpha");
  std::thread second(writer, "beta");
  first.join();
  second.join();

  std::vector<std::string> lines = SplitLines(Log());
  ASSERT_EQ(static_cast<size_t>(2 * kLines), lines.size());
  int next[2] = {0, 0};
  for (const std::string& line : lines) {
    // A line that does not start with the alpha prefix is counted as beta; the expected-prefix
    // check below then catches any line that is neither.
    int who = line.find("[Warning]: alpha line ") == 0 ? 0 : 1;
    std::string expected = std::string("[Warning]: ") + (who == 0 ? "alpha" : "beta") + " line " +
                           std::to_string(next[who]) + " log_test.cpp ";
    ASSERT_EQ(0u, line.find(expected)) << line;
    ++next[who];
  }
  EXPECT_EQ(kLines, next[0]);
  EXPECT_EQ(kLines, next[1]);
}

TEST(LogLockTest, OwnerIsTracked) {
  EXPECT_FALSE(IsLogLockedByThisThread());
  LockLog();
  EXPECT_TRUE(IsLogLockedByThisThread());
  bool otherSees = true;
  // Ownership is checked per thread, so another thread must not see the lock as its own.
  std::thread other([&] { otherSees = IsLogLockedByThisThread(); });
  other.join();
  EXPECT_FALSE(otherSees);
  UnlockLog();
  EXPECT_FALSE(IsLogLockedByThisThread());
}

// The unhandled exception filter is swapped around InitLogging so the test can read the filter it
// installs and then put back the one that was there before.
TEST(LogInitTest, LogsBelowCommonAppDataPerExecutable) {
  LogState saved = g_logState;
  LPTOP_LEVEL_EXCEPTION_FILTER before = SetUnhandledExceptionFilter(nullptr);
  InitLogging("TollivoManager");
  LPTOP_LEVEL_EXCEPTION_FILTER installed = SetUnhandledExceptionFilter(before);
  // A line now lands in the machine-wide log of this executable.
  const std::string marker = "init-logging-probe " + std::to_string(GetCurrentProcessId()) + "-" +
                             std::to_string(GetTickCount());
  TLOG_INFO << marker;
  LogState after = g_logState;
  // The state is restored before any assertion, so a failing ASSERT cannot leave later tests
  // writing to the machine-wide log.
  g_logState = saved;
  std::vector<std::string> lines = SplitLines(ReadWholeFile(after.logFilePath));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(0u, lines.back().find("[Info]: " + marker + " log_test.cpp ")) << lines.back();

  EXPECT_EQ(&CrashFilter, installed);
  EXPECT_EQ(kLogInfo, after.logThreshold);
  EXPECT_EQ(kLogToFile | kLogToDebugger, after.logOutputs);
  std::string base = GetCommonAppDataDir();
  ASSERT_FALSE(base.empty());
  // The path is the common application data folder, the given name, "logs", and the executable's
  // file name with ".log" added, joined with forward slashes.
  std::string expected =
      JoinPath({base.c_str(), "TollivoManager", "logs", "platform_tests.exe.log"});
  EXPECT_EQ(expected, after.logFilePath);
  EXPECT_EQ(std::string::npos, expected.find('\\'));
  EXPECT_NE(std::string::npos, expected.find("/TollivoManager/logs/platform_tests.exe.log"));
  // This executable carries no reporter: none, rather than one from beside
  // the executable (TollivoSetup.exe carries one; crash_report.py).
  EXPECT_STREQ("", after.crashReporterPath);
}

// A Fault record ends the process through the crash filter, even when its
// text was suppressed. The reporter is missing, so the process just ends
// with the breakpoint's code.
TEST(LogDeathTest, FaultRecordEndsTheProcess) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  // The threadsafe style runs each child afresh. In the first child the outputs are off; in the
  // second the threshold is 5, above Fault's level 4. Both must still end with the breakpoint's
  // code.
  EXPECT_EXIT(
      {
        std::strcpy(g_logState.crashReporterPath, "C:\\no\\such\\dumper.exe");
        g_logState.logOutputs = 0;  // text goes nowhere
        SetUnhandledExceptionFilter(CrashFilter);
        TLOG_FAULT << "unrecoverable";
      },
      ::testing::ExitedWithCode(static_cast<int>(EXCEPTION_BREAKPOINT)), "");
  EXPECT_EXIT(
      {
        std::strcpy(g_logState.crashReporterPath, "C:\\no\\such\\dumper.exe");
        g_logState.logThreshold = 5;  // even the Fault record is not begun
        SetUnhandledExceptionFilter(CrashFilter);
        TLOG_FAULT << "suppressed";
      },
      ::testing::ExitedWithCode(static_cast<int>(EXCEPTION_BREAKPOINT)), "");
}

}  // namespace
}  // namespace sys
}  // namespace tessar
