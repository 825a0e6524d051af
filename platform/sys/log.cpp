#include "platform/sys/log.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/sys/admin_folder.h"
#include "platform/sys/crash_filter.h"
#include "platform/sys/file_ops.h"
#include "platform/sys/file_stream.h"
#include "platform/sys/path.h"
#include "platform/sys/scoped_handle.h"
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

template <size_t N>
bool CopyIfFits(const std::string& text, char (&out)[N]) {
  if (text.size() >= N) return false;
  std::memcpy(out, text.c_str(), text.size() + 1);
  return true;
}

void AppendToFile(const std::string& line) {
  if (g_logState.productFolder[0]) {
    // The admin-only folders are made again when deleted, and a folder that
    // was replaced (a link, another owner) stops the file.
    if (AdminDataFolder(g_logState.productFolder, "logs", nullptr).empty()) return;
  } else {
    std::string dir = DirectoryOf(g_logState.logFilePath);
    if (!dir.empty()) CreateDirs(dir);
  }
  // The file is opened, written and closed under the lock: it is shared for
  // reading only, so a second writer in this process opening it at the same
  // time would be refused and lose its line. It is never opened through a
  // link (or a second name of another file).
  LockLog();
  {
    // A plain synchronous handle: nothing here throws or waits alertably
    // under the log lock (an APC that logs would wait for this thread).
    ScopedFileHandle file(OpenFileForAppendNoLink(g_logState.logFilePath));
    LARGE_INTEGER zero = {};
    DWORD written = 0;
    if (file && SetFilePointerEx(file.get(), zero, nullptr, FILE_END)) {
      WriteFile(file.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    }
  }
  UnlockLog();
}

void AppendHex(std::string& out, unsigned char byte) {
  static const char kHex[] = "0123456789ABCDEF";
  out += "\\x";
  out += kHex[byte >> 4];
  out += kHex[byte & 15];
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
  std::string module = GetModulePath();
  // Without the module's name, or without a trusted folder, there is no log
  // file: never one in the current folder (often the user's downloads) nor
  // in a folder someone else made or linked.
  std::string why = "no module path";
  std::string folder =
      module.empty() ? std::string() : AdminDataFolder(productFolder, "logs", &why);
  std::string name = FileNameOf(module) + ".log";
  unsigned outputs = kLogToDebugger;
  if (!folder.empty() && CopyIfFits(JoinPath({folder.c_str(), name.c_str()}),
                                    g_logState.logFilePath) &&
      CopyIfFits(productFolder, g_logState.productFolder)) {
    outputs |= kLogToFile;
  } else {
    g_logState.logFilePath[0] = '\0';
    g_logState.productFolder[0] = '\0';
    OutputDebugStringA(("[Warning]: no log file: " + EscapeLogText(why) + "\n").c_str());
  }
  // Never a reporter from beside the executable (see crash_filter.h): the
  // embedded one in an administrators-only folder, or none at all.
  g_logState.crashReporterPath[0] = '\0';
  CopyIfFits(InstallCrashReporter(productFolder), g_logState.crashReporterPath);
  SetUnhandledExceptionFilter(CrashFilter);
  g_logState.logOutputs = outputs;
  g_logState.logThreshold = kLogInfo;
}

std::string AsciiLogText(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char hex[5];
      std::snprintf(hex, sizeof(hex), "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

std::string EscapeLogText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  const size_t n = text.size();
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const unsigned char next = i + 1 < n ? static_cast<unsigned char>(text[i + 1]) : 0;
    const unsigned char third = i + 2 < n ? static_cast<unsigned char>(text[i + 2]) : 0;
    if (c < 0x20 || c == 0x7F) {
      AppendHex(out, c);
    } else if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {  // U+0080..U+009F, NEL among them
      AppendHex(out, c);
      AppendHex(out, next);
      i += 1;
    } else if (c == 0xE2 && next == 0x80 && (third == 0xA8 || third == 0xA9)) {  // U+2028, U+2029
      AppendHex(out, c);
      AppendHex(out, next);
      AppendHex(out, third);
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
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
    std::string line = EscapeLogText(record.text->str());
    line += ' ';
    line += record.file ? record.file : "";
    line += ' ';
    line += std::to_string(record.line);
    line += '\n';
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
