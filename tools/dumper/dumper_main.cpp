// dumper.exe: started by the installer's crash filter with
// "--parent:%u --pid:%u --tid:%u --ep:%u". Writes a minidump of the faulting
// thread into the machine-wide application data folder under
// TollivoManager\dumps (admin-only; platform/sys/admin_folder.h) and exits;
// the crashed process waits for that.
#include <windows.h>

#include <string>

#include "shell/product.h"
#include "platform/sys/admin_folder.h"
#include "platform/sys/scoped_handle.h"
#include "platform/sys/system_info.h"
#include "tools/dumper/dump_writer.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  // The crash filter passes the values as the whole command line, without a
  // program name, so the runtime's tail would drop "--parent:"; parse it all.
  const char* commandLine = GetCommandLineA();
  dumper::CrashRequest request;
  if (!commandLine || !dumper::ParseCrashRequest(commandLine, &request)) return 2;
  // The inherited handle to the crashed process is ours to close.
  tessar::sys::ScopedHandle parent(
      reinterpret_cast<HANDLE>(static_cast<uintptr_t>(request.parentHandle)));
  // Started elevated by the installer: only into an admin-only dumps folder
  // (made so when missing), never one another user made or linked.
  std::string folder = tessar::sys::AdminDataFolder(TOLLIVO_PRODUCT_FOLDER, "dumps", nullptr);
  if (folder.empty()) return 1;
  std::string written = dumper::WriteCrashDump(request, folder);
  return written.empty() ? 1 : 0;
}
