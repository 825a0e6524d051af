/*
 * Unpacks an XZ-compressed crash reporter stored as a resource, installs it as dumper.exe under
 * the system Windows folder, and launches it from the crash filter. InstallCrashReporter reads the
 * resource and hands it to InstallCrashReporterFrom. That function unpacks the data, creates the
 * folders, and replaces the executable only when its bytes differ. CrashFilter holds the log lock
 * while the reporter runs. It passes the reporter an inheritable handle to this process, plus the
 * process id, thread id and exception-pointer value on its command line, and waits for it to exit.
 */
#include "platform/sys/crash_filter.h"

#include <7zCrc.h>
#include <Xz.h>
#include <XzCrc64.h>

#include <cstdint>
#include <cstdlib>

#include "platform/sys/log.h"
#include "platform/sys/scoped_handle.h"
#include "platform/sys/system_info.h"
#include "platform/utils/text.h"

namespace tessar {
namespace sys {

bool FormatCrashCommandLine(wchar_t (&out)[512], HANDLE parent, DWORD pid, DWORD tid,
                            const EXCEPTION_POINTERS* pointers) {
  static_assert(utils::kFormatWideUnits == 512, "command line buffer");
  // Formats into a fixed 512-unit stack buffer so this step needs no heap; the static_assert keeps
  // the buffer in step with FormatWide's limit. False when formatting fails.
  return utils::FormatWide(out, L"--parent:%u --pid:%u --tid:%u --ep:%u",
                           static_cast<unsigned>(reinterpret_cast<uintptr_t>(parent)),
                           static_cast<unsigned>(pid), static_cast<unsigned>(tid),
                           static_cast<unsigned>(reinterpret_cast<uintptr_t>(pointers)));
}

namespace {

// True only when the file exists with exactly `size` bytes and all of them match. Any failure to
// open or read means the copy gets rewritten.
bool SameBytes(const std::wstring& path, const void* data, DWORD size) {
  ScopedFileHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER length;
  if (!GetFileSizeEx(file.get(), &length) || length.QuadPart != size) return false;
  std::string bytes(size, '\0');
  DWORD got = 0;
  // A zero-byte file needs no read, since the size check above already matched.
  if (size && (!ReadFile(file.get(), &bytes[0], size, &got, nullptr) || got != size)) return false;
  return bytes.compare(0, size, static_cast<const char*>(data), size) == 0;
}

bool IsPlainDirectory(const std::wstring& path) {
  DWORD a = GetFileAttributesW(path.c_str());
  // A directory that is a reparse point is rejected.
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) &&
         !(a & FILE_ATTRIBUTE_REPARSE_POINT);
}

void* UnpackAlloc(ISzAllocPtr, size_t size) { return std::malloc(size); }
void UnpackFree(ISzAllocPtr, void* address) { std::free(address); }
// The XZ decoder's allocator: plain malloc and free, with the allocator argument unused.
const ISzAlloc kUnpackAlloc = {UnpackAlloc, UnpackFree};

// Far above any reporter; a damaged size field cannot make it grow further.
constexpr size_t kMaxReporterBytes = 16u << 20;
// Output room added per round. With the 16 MiB cap, at most 64 rounds run.
constexpr size_t kUnpackStep = 256u << 10;

}  // namespace

bool UnpackCrashReporter(const void* packed, size_t size, std::string* out) {
  out->clear();
  if (!packed || size == 0) return false;
  // The XZ checks fail without these tables (filled once; before any
  // other thread exists, InitLogging being the process's first call).
  static const bool tablesReady = [] {
    CrcGenerateTable();
    Crc64GenerateTable();
    return true;
  }();
  (void)tablesReady;

  CXzUnpacker xz;
  XzUnpacker_Construct(&xz, &kUnpackAlloc);
  XzUnpacker_Init(&xz);
  const Byte* in = static_cast<const Byte*>(packed);
  size_t left = size;
  bool ok = false;
  // Each round appends kUnpackStep bytes of room, decodes into it, then shrinks back to what was
  // produced. Reaching the cap ends the loop with ok still false.
  while (out->size() < kMaxReporterBytes) {
    const size_t filled = out->size();
    out->resize(filled + kUnpackStep);
    SizeT produced = kUnpackStep;
    SizeT used = left;
    ECoderStatus status;
    // srcFinished is 1 because the whole input is handed over at once; CODER_FINISH_ANY lets a
    // call stop at any point.
    SRes result = XzUnpacker_Code(&xz, reinterpret_cast<Byte*>(&(*out)[filled]), &produced, in,
                                  &used, 1, CODER_FINISH_ANY, &status);
    out->resize(filled + produced);
    in += used;
    left -= used;
    if (result != SZ_OK) break;
    if (produced == 0 && used == 0) {
      // Nothing more comes out: complete only when the stream (and its
      // check) ended, the whole copy was read, and nothing follows it.
      ok = left == 0 && XzUnpacker_IsStreamWasFinished(&xz) && XzUnpacker_GetExtraSize(&xz) == 0;
      break;
    }
  }
  XzUnpacker_Free(&xz);
  // A decode error, the cap, unread input, an unfinished stream, trailing bytes or empty output
  // all leave `out` empty.
  if (!ok || out->empty()) {
    out->clear();
    return false;
  }
  return true;
}

namespace {

// <Windows>\<productFolder>: the system's Windows folder (GetWindowsDirectoryW
// may name a per-user folder on a terminal server), writable by
// administrators only, and so is what is created below it. Empty when it
// cannot be found.
std::wstring ReporterParent(const char* productFolder) {
  wchar_t windows[MAX_PATH];
  UINT length = GetSystemWindowsDirectoryW(windows, MAX_PATH);
  // A length of MAX_PATH or more means the buffer was too small.
  if (length == 0 || length >= MAX_PATH) return std::wstring();
  return std::wstring(windows) + L"\\" + tessar::utils::Utf8ToWide(productFolder);
}

}  // namespace

std::string CrashReporterFolder(const char* productFolder) {
  std::wstring parent = ReporterParent(productFolder);
  return parent.empty() ? std::string() : utils::WideToUtf8(parent + L"\\CrashReporter");
}

std::string InstallCrashReporter(const char* productFolder) {
  HMODULE module = GetOwnModule();
  HRSRC resource = module ? FindResourceW(module, kCrashReporterResource, RT_RCDATA) : nullptr;
  HGLOBAL loaded = resource ? LoadResource(module, resource) : nullptr;
  const void* packed = loaded ? LockResource(loaded) : nullptr;
  // Each step yields null when the one before failed, so a missing resource ends at this check.
  DWORD size = resource ? SizeofResource(module, resource) : 0;
  if (!packed || size == 0) return std::string();
  return InstallCrashReporterFrom(packed, size, productFolder);
}

std::string InstallCrashReporterFrom(const void* packed, size_t packedSize,
                                     const char* productFolder) {
  std::string reporter;
  if (!UnpackCrashReporter(packed, packedSize, &reporter)) return std::string();
  const void* data = reporter.data();
  // The size fits a DWORD because unpacking stops near 16 MiB.
  const DWORD size = static_cast<DWORD>(reporter.size());

  std::wstring parent = ReporterParent(productFolder);
  if (parent.empty()) return std::string();
  std::wstring folder = parent + L"\\CrashReporter";
  // Creation errors are ignored; the check below decides whether both folders exist as plain
  // directories.
  CreateDirectoryW(parent.c_str(), nullptr);
  CreateDirectoryW(folder.c_str(), nullptr);
  if (!IsPlainDirectory(parent) || !IsPlainDirectory(folder)) return std::string();
  std::wstring target = folder + L"\\dumper.exe";
  // An identical reporter is left in place, so an unchanged install writes nothing.
  if (!SameBytes(target, data, size)) {
    std::wstring fresh = folder + L"\\dumper.new";
    {
      // Written under a side name with no sharing and then moved over, so dumper.exe is never left
      // half-written.
      ScopedFileHandle file(CreateFileW(fresh.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
      if (file.get() == INVALID_HANDLE_VALUE) return std::string();
      DWORD written = 0;
      if (!WriteFile(file.get(), data, size, &written, nullptr) || written != size) {
        // The handle is closed first because it denies sharing, which would block the delete.
        file.reset();
        DeleteFileW(fresh.c_str());
        return std::string();
      }
    }
    // Replaces any older dumper.exe. Write-through makes the move reach disk before the call
    // returns.
    if (!MoveFileExW(fresh.c_str(), target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      DeleteFileW(fresh.c_str());
      return std::string();
    }
  }
  return utils::WideToUtf8(target);
}

LONG WINAPI CrashFilter(EXCEPTION_POINTERS* pointers) {
  // A fault inside a log append already holds the lock on this thread;
  // taking it again would spin for ever.
  const bool takeLock = !IsLogLockedByThisThread();
  if (takeLock) LockLog();

  HANDLE self = GetCurrentProcess();
  HANDLE duplicate = nullptr;
  // An inheritable duplicate with duplication, query and memory-read rights. Its value goes on the
  // reporter's command line.
  if (DuplicateHandle(self, self, self, &duplicate,
                      PROCESS_DUP_HANDLE | PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, TRUE, 0)) {
    ScopedHandle parent(duplicate);
    wchar_t commandLine[512];
    wchar_t reporter[kLogPathBytes];
    // Only stack buffers from here on: the heap may be what failed.
    if (FormatCrashCommandLine(commandLine, parent.get(), GetCurrentProcessId(),
                               GetCurrentThreadId(), pointers) &&
        utils::Utf8ToWideBuffer(g_logState.crashReporterPath, reporter, kLogPathBytes)) {
      STARTUPINFOW startup;
      ZeroMemory(&startup, sizeof(startup));
      startup.cb = sizeof(startup);
      PROCESS_INFORMATION process;
      ZeroMemory(&process, sizeof(process));
      // Handle inheritance is on (TRUE) so the duplicate's value is valid inside the reporter.
      if (CreateProcessW(reporter, commandLine, nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                         &startup, &process)) {
        ScopedHandle reporterProcess(process.hProcess);
        ScopedHandle reporterThread(process.hThread);
        // Waiting keeps this thread, and the log lock, held until the reporter exits.
        WaitForSingleObject(reporterProcess.get(), INFINITE);
      }
    }
  }

  if (takeLock) UnlockLog();
  // EXCEPTION_EXECUTE_HANDLER is returned whether or not the reporter could be started.
  return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace sys
}  // namespace tessar
