// dumper.exe: started by the installer's crash filter with
// "--parent:%u --pid:%u --tid:%u --ep:%u". Writes a minidump of the faulting
// thread into the machine-wide application data folder under
// TollivoManager\dumps and exits; the crashed process waits for that.
#include <windows.h>

#include <string>

#include "platform/sys/system_info.h"
#include "tools/dumper/dump_writer.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR commandTail, int) {
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  dumper::CrashRequest request;
  if (!commandTail || !dumper::ParseCrashRequest(commandTail, &request)) return 2;
  std::string folder = tessar::sys::GetCommonAppDataDir() + "\\TollivoManager\\dumps";
  std::string written = dumper::WriteCrashDump(request, folder);
  CloseHandle(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(request.parentHandle)));
  return written.empty() ? 1 : 0;
}
