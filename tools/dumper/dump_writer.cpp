#include "tools/dumper/dump_writer.h"

#include <dbghelp.h>
#include <psapi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/sys/file_ops.h"
#include "platform/sys/path.h"
#include "platform/sys/scoped_handle.h"
#include "platform/utils/text.h"

namespace dumper {
namespace {

bool ParseValue(const std::string& tail, const char* key, uint32_t* out) {
  size_t at = tail.find(key);
  if (at == std::string::npos) return false;
  const char* p = tail.c_str() + at + std::strlen(key);
  if (*p < '0' || *p > '9') return false;
  char* end = nullptr;
  unsigned long long v = std::strtoull(p, &end, 10);
  if (v > 0xFFFFFFFFull || (*end != '\0' && *end != ' ')) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

std::string ProcessBaseName(HANDLE process) {
  wchar_t image[MAX_PATH] = {};
  DWORD size = MAX_PATH;
  if (!QueryFullProcessImageNameW(process, 0, image, &size)) return "process";
  std::string path = tessar::utils::WideToUtf8(image);
  std::string name = tessar::sys::FileNameOf(path.c_str());
  return name.empty() ? path : name;
}

}  // namespace

bool ParseCrashRequest(const std::string& tail, CrashRequest* out) {
  CrashRequest r;
  if (!ParseValue(tail, "--parent:", &r.parentHandle) || !ParseValue(tail, "--pid:", &r.pid) ||
      !ParseValue(tail, "--tid:", &r.tid) || !ParseValue(tail, "--ep:", &r.exceptionPointers)) {
    return false;
  }
  *out = r;
  return true;
}

std::string WriteCrashDump(const CrashRequest& request, const std::string& folder) {
  // The handle value is valid in this process because the crash filter made
  // it inheritable and started us with inheritance on.
  HANDLE process = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(request.parentHandle));
  if (GetProcessId(process) != request.pid) return std::string();

  SYSTEMTIME now;
  GetLocalTime(&now);
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04u%02u%02u-%02u%02u%02u", now.wYear, now.wMonth, now.wDay,
                now.wHour, now.wMinute, now.wSecond);
  std::string name =
      ProcessBaseName(process) + "-" + std::to_string(request.pid) + "-" + stamp + ".dmp";
  if (!tessar::sys::CreateDirs(folder.c_str())) return std::string();
  const char* parts[] = {folder.c_str(), name.c_str()};
  std::string path = tessar::sys::JoinPath(parts, 2);

  std::wstring widePath = tessar::utils::Utf8ToWide(path);
  tessar::sys::ScopedFileHandle file(CreateFileW(widePath.c_str(), GENERIC_WRITE, 0, nullptr,
                                                 CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) return std::string();

  MINIDUMP_EXCEPTION_INFORMATION exception = {};
  exception.ThreadId = request.tid;
  exception.ExceptionPointers =
      reinterpret_cast<PEXCEPTION_POINTERS>(static_cast<uintptr_t>(request.exceptionPointers));
  exception.ClientPointers = TRUE;  // the pointers live in the crashed process
  BOOL ok = MiniDumpWriteDump(process, request.pid, file.get(), MiniDumpNormal,
                              request.exceptionPointers ? &exception : nullptr, nullptr, nullptr);
  file.reset();
  if (!ok) {
    DeleteFileW(widePath.c_str());
    return std::string();
  }
  return path;
}

}  // namespace dumper
