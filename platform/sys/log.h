// The process-wide line logger.
//
// A record becomes one line: tag, ": ", the streamed message, " ", source
// file name, " ", source line, "\n" (no CR, no time stamp), for example
//   [Warning]: Stage = 3 client_installer.cpp 384
// appended to a per-executable log file under the machine-wide application
// data folder (TollivoManager/logs/<exe name>.log) and sent to an attached
// debugger. Use the macros:
//   TLOG_WARNING << "Stage = " << stage;
// Records below the threshold are never begun (their text is not built).
// A Fault record ends the process (through the crash filter when no
// debugger is attached), whatever the threshold.
//
// Threading: InitLogging runs once on the main thread before any other
// thread exists; after that the state never changes and any thread may log.
// File appends are serialised by the log lock, which the crash filter also
// holds while the crash reporter inspects the process.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>

namespace tessar {
namespace sys {

enum LogLevel : int {
  kLogVerbose = 0,
  kLogInfo = 1,
  kLogWarning = 2,
  kLogError = 3,
  kLogFault = 4,
};

// Bits of LogState::logOutputs.
constexpr unsigned kLogToFile = 1;
constexpr unsigned kLogToDebugger = 2;

constexpr int kLogPathBytes = 264;

// Set once by InitLogging; read without a lock afterwards. Tests may set it
// while no other thread logs.
struct LogState {
  int logThreshold;                       // lowest level written: 3 before InitLogging, 1 after
  unsigned logOutputs;                    // kLogToFile | kLogToDebugger: 0 before, 3 after
  char logFilePath[kLogPathBytes];        // UTF-8; "mendor.log" (relative) until InitLogging
  char crashReporterPath[kLogPathBytes];  // UTF-8; "dumper.exe" until InitLogging
  // Set by InitLogging when the log lies in the product's admin-only folder
  // (platform/sys/admin_folder.h): that folder is made or checked again
  // before every line. Empty: the log's folder is created by name (tests).
  char productFolder[64];
};
extern LogState g_logState;

// Points the log at "<common app data>/<productFolder>/logs/<exe>.log" (when
// that folder and the product folder are, or can be made, admin-only; else
// the run has no log file: see admin_folder.h) and the
// crash reporter at dumper.exe beside the executable, installs CrashFilter
// and turns logging on (threshold Info, file and debugger). Paths of 264
// bytes or more keep the relative defaults.
// The folder name comes from the product (shell/product.h), which this
// library sits below.
void InitLogging(const char* productFolder);

// The log lock. Appends and the crash filter hold it; not re-entrant.
void LockLog();
void UnlockLog();
// True when the calling thread holds the log lock (the crash filter uses it
// to avoid waiting for itself when a fault hits inside an append).
bool IsLogLockedByThisThread();

// A record's text, streamed into: text and decimal integers, all a line
// holds. (A standard string stream would bring the whole locale machinery of
// the C++ library into every executable, a good part of the installer.)
class LogText {
 public:
  LogText& operator<<(const char* value) {
    if (value) text_ += value;
    return *this;
  }
  LogText& operator<<(const std::string& value) {
    text_ += value;
    return *this;
  }
  LogText& operator<<(char value) {
    text_ += value;
    return *this;
  }
  LogText& operator<<(bool value) {
    text_ += value ? '1' : '0';
    return *this;
  }
  // Integers in decimal. Other types (floating point, pointers, wide
  // characters) are not taken, so that none is printed by surprise.
  template <typename T, typename = std::enable_if_t<std::is_integral<T>::value>>
  LogText& operator<<(T value) {
    text_ += std::to_string(value);
    return *this;
  }
  LogText& operator<<(wchar_t) = delete;
  LogText& operator<<(char16_t) = delete;
  LogText& operator<<(char32_t) = delete;
  LogText& operator<<(signed char) = delete;
  LogText& operator<<(unsigned char) = delete;

  const std::string& str() const { return text_; }

 private:
  std::string text_;
};

// One line in the making. The text is created by Begin and destroyed by End.
struct LogRecord {
  LogRecord(int level, const char* file, int line) : level(level), file(file), line(line) {}
  LogRecord(const LogRecord&) = delete;
  LogRecord& operator=(const LogRecord&) = delete;
  ~LogRecord() { delete text; }

  int level;
  const char* file;  // not owned; a constant text
  int line;
  LogText* text = nullptr;
};

// Creates the record's text and writes its tag, unless it has text already.
// When the allocation fails the record stays without text (dropped).
void Begin(LogRecord& record);
// Finishes the line and writes it to the outputs, destroys the text, and
// ends the process for a Fault record (even one without text).
void End(LogRecord& record);

// A line's text as it is written: control characters (C0, DEL, the C1
// range and the Unicode line and paragraph separators in UTF-8) become
// "\xNN" per byte, so outside text (paths, registry values, server texts)
// can neither break a line nor forge the next one. Other bytes, UTF-8
// included, stay as they are.
std::string EscapeLogText(const std::string& text);

// Outside text for a line that stays ASCII: every byte outside 0x20..0x7E
// becomes "\xNN" (non-ASCII paths included).
std::string AsciiLogText(const std::string& text);

// The tag of a level: "[Warning]", or "[Level_7]" outside 0..4.
std::string LogTag(int level);

// Name part of a source path ("a/b/c.cpp" -> "c.cpp"), for __FILE__.
constexpr const char* LogFileName(const char* path) {
  const char* name = path;
  for (const char* p = path; *p; ++p) {
    if (*p == '/' || *p == '\\') name = p + 1;
  }
  return name;
}

// Streams into a record's text, or nowhere when it has none.
class LogStream {
 public:
  explicit LogStream(LogText* text) : text_(text) {}
  template <typename T>
  LogStream& operator<<(const T& value) {
    if (text_) *text_ << value;
    return *this;
  }
  // Wide text is written as UTF-8.
  LogStream& operator<<(const wchar_t* value);
  LogStream& operator<<(const std::wstring& value);

 private:
  LogText* text_;
};

// One record for the length of a full expression: begun when the level
// reaches the threshold, ended in the destructor (also during unwinding).
class LogMessage {
 public:
  LogMessage(int level, const char* file, int line);
  ~LogMessage();
  LogMessage(const LogMessage&) = delete;
  LogMessage& operator=(const LogMessage&) = delete;
  LogStream& stream() { return stream_; }
  // Whether the record was begun (its level reached the threshold).
  bool IsBegun() const { return record_.text != nullptr; }

 private:
  LogRecord record_;
  LogStream stream_;
};

}  // namespace sys
}  // namespace tessar

#define TLOG(level) \
  ::tessar::sys::LogMessage((level), ::tessar::sys::LogFileName(__FILE__), __LINE__).stream()
#define TLOG_VERBOSE TLOG(::tessar::sys::kLogVerbose)
#define TLOG_INFO TLOG(::tessar::sys::kLogInfo)
#define TLOG_WARNING TLOG(::tessar::sys::kLogWarning)
#define TLOG_ERROR TLOG(::tessar::sys::kLogError)
#define TLOG_FAULT TLOG(::tessar::sys::kLogFault)
