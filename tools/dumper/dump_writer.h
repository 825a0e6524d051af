// Writes a minidump of a crashed process for the crash reporter.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

namespace dumper {

// What the crash filter hands over on the command line.
struct CrashRequest {
  uint32_t parentHandle = 0;  // inherited handle to the crashed process
  uint32_t pid = 0;
  uint32_t tid = 0;                // faulting thread
  uint32_t exceptionPointers = 0;  // EXCEPTION_POINTERS* in the crashed process
};

// Parses "--parent:%u --pid:%u --tid:%u --ep:%u" (in any order, each once).
// False when a value is missing or not a decimal number.
bool ParseCrashRequest(const std::string& commandTail, CrashRequest* out);

// Writes <folder>\<name>-<pid>-<yyyymmdd-hhmmss>.dmp with the faulting
// thread's exception record. Returns the file path, or empty on failure.
std::string WriteCrashDump(const CrashRequest& request, const std::string& folder);

}  // namespace dumper
