#include "platform/sys/log.h"

#include <windows.h>

#include <atomic>
#include <cstring>
#include <new>

#include "platform/sys/crash_filter.h"
#include "platform/sys/file_ops.h"
#include "platform/sys/file_stream.h"
#include "platform/sys/path.h"
#include "platform/sys/spin_lock.h"
#include "platform/sys/system_info.h"
#include "platform/utils/text.h"

namespace tessar {
namespace sys {

LogState g_logState = {kLogError, 0, "mendor.log", "dumper.exe"};

namespace {

SpinLock g_logLock;
std::atomic<DWORD> g_logLockOwner{0};

const char* const kLevelTags[] = {"[Verbose]", "[Info]", "[Warning]", "[Error]", "[Fault]"};

bool CopyIfFits(const std::string& text, char (&out)[kLogPathBytes]) {
  if (text.size() >= static_cast<size_t>(kLogPathBytes)) return false;
  std::memcpy(out, text.c_str(), text.size() + 1);
  return true;
}

void AppendToFile(const std::string& line) {
  std::string dir = DirectoryOf(g_logState.logFilePath);
  if (!dir.empty()) CreateDirs(dir);
  // The file is opened, written and closed under the lock: it is shared for
  // reading only, so a second writer in this process opening it at the same
  // time would be refused and lose its line.
  LockLog();
  {
    FileStream file;
    // Under the log lock nothing may throw (the lock would stay taken) and
    // no APC may run (one that logs would wait for this thread's own lock).
    file.SetPlainWait(true);
    if (file.Open(g_logState.logFilePath, OPEN_ALWAYS, GENERIC_WRITE, FILE_SHARE_READ,
                  FILE_ATTRIBUTE_NORMAL, FILE_FLAG_WRITE_THROUGH)) {
      int64_t end = 0;
      uint32_t written = 0;
      if (file.Seek(end, FILE_END)) {
        file.Write(line.data(), static_cast<uint32_t>(line.size()), written);
      }
    }
  }
  UnlockLog();
}

}  // namespace

void LockLog() {
  g_logLock.Lock();
  g_logLockOwner.store(GetCurrentThreadId(), std::memory_order_relaxed);
}

void UnlockLog() {
  g_logLockOwner.store(0, std::memory_order_relaxed);
  g_logLock.Unlock();
}

bool IsLogLockedByThisThread() {
  return g_logLockOwner.load(std::memory_order_relaxed) == GetCurrentThreadId();
}

void InitLogging(const char* productFolder) {
  std::string base = GetCommonAppDataDir();
  std::string module = GetModulePath();
  // Without either there is no sound absolute path: keep the defaults
  // rather than writing below the current drive's root.
  if (!base.empty() && !module.empty()) {
    std::string name = FileNameOf(module) + ".log";
    CopyIfFits(JoinPath({base.c_str(), productFolder, "logs", name.c_str()}),
               g_logState.logFilePath);
  }
  // Never a reporter from beside the executable (see crash_filter.h): the
  // embedded one in an administrators-only folder, or none at all.
  g_logState.crashReporterPath[0] = '\0';
  CopyIfFits(InstallCrashReporter(productFolder), g_logState.crashReporterPath);
  SetUnhandledExceptionFilter(CrashFilter);
  g_logState.logOutputs = kLogToFile | kLogToDebugger;
  g_logState.logThreshold = kLogInfo;
}

std::string LogTag(int level) {
  if (level >= kLogVerbose && level <= kLogFault) return kLevelTags[level];
  return "[Level_" + std::to_string(level) + "]";
}

void Begin(LogRecord& record) {
  if (record.text) return;
  record.text = new (std::nothrow) LogText;
  if (!record.text) return;
  *record.text << LogTag(record.level) << ": ";
}

void End(LogRecord& record) {
  if (record.text) {
    *record.text << ' ' << (record.file ? record.file : "") << ' ' << record.line << '\n';
    const std::string& line = record.text->str();
    if (g_logState.logOutputs & kLogToFile) AppendToFile(line);
    if (g_logState.logOutputs & kLogToDebugger) OutputDebugStringA(line.c_str());
    delete record.text;
    record.text = nullptr;
  }
  if (record.level == kLogFault) {
    // Without a debugger the break is an unhandled exception: the crash
    // filter reports it and the process ends there.
    DebugBreak();
    ExitProcess(0xBADBADBA);
  }
}

LogStream& LogStream::operator<<(const wchar_t* value) {
  if (text_ && value) *text_ << utils::WideToUtf8(value);
  return *this;
}

LogStream& LogStream::operator<<(const std::wstring& value) {
  if (text_) *text_ << utils::WideToUtf8(value);
  return *this;
}

namespace {

LogText* BeginIfEnabled(LogRecord& record) {
  if (g_logState.logThreshold <= record.level) Begin(record);
  return record.text;
}

}  // namespace

LogMessage::LogMessage(int level, const char* file, int line)
    : record_(level, file, line), stream_(BeginIfEnabled(record_)) {}

LogMessage::~LogMessage() { End(record_); }

}  // namespace sys
}  // namespace tessar
