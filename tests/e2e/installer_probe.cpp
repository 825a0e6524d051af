// installer_probe: a console front end over the installation engine for the
// end-to-end drivers (tests/e2e/*.py). It runs the real installers against a
// real server and reports their stage and error words on stdout, one line per
// change, while it takes commands on stdin:
//
//   installer_probe client BASEURL INSTALLDIR   ClientInstaller::Init(BASEURL)
//   installer_probe game PACKAGEDIR BASEURL     GameInstaller::Init(...)
//     stdin:  start | retry [STAGE] | stop | progress | quit
//             | abandon (client: stops it and gives the run up as the full
//               mode does when the user closes the dialog: prints
//               "abandoned KEPT", 1 when an earlier installation was kept,
//               0 when the uninstaller took the run back)
//     stdout: "ready INIT" (1 or 0), "state STAGE ERROR" on every change,
//             "progress A B C D", "stopped STAGE ERROR", "bye"
//   installer_probe uninstall VERSION           Uninstaller::Run, prints
//                                               "uninstall RESULT ERROR"
//   installer_probe readlink LINKPATH           the link's target, arguments,
//                                               working folder, description,
//                                               one per line
//   installer_probe keyacl KEY read|full        replaces the access list of the
//                                               registry key (Win32 object name,
//                                               MACHINE\...) by one entry for
//                                               Everyone: read only, or full
//   installer_probe lock PATH                   holds PATH open, sharing it for
//                                               reading only, until stdin ends
//   installer_probe launch PATH                 opens PATH as the signed-in user
//                                               (halcyte::LaunchAsDesktopUser);
//                                               prints "launch ROUTE REASON"
//                                               (0 none, 1 desktop shell,
//                                               2 user token)
//   installer_probe rootcert DER                adds the certificate (DER file)
//                                               to the machine's trusted roots;
//                                               prints "rootcert 0" on success
//                                               (it lands in the registry key
//                                               named after its SHA-1 below
//                                               SystemCertificates Root)
//
// TOLLIVO_TEST_LOW_SPEED="BLOCK FETCH" (seconds) shortens the download
// library's low-speed periods in this process, so that a stalled server ends
// a transfer within seconds; TollivoSetup.exe has no such setting.
// TOLLIVO_TEST_KILL_AT=POINT ends this process at once (as a kill would:
// no clean-up of any kind) when the client installer passes that point of
// its switch-over; TollivoSetup.exe has no such setting either.
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>
#include <aclapi.h>
#include <sddl.h>
#include <wincrypt.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "download/low_speed.h"
#include "shell/product.h"
#include "installer/client_installer.h"
#include "installer/game_installer.h"
#include "installer/uninstaller.h"
#include "shell/desktop_launch.h"
#include "platform/sys/own_image.h"
#include "platform/sys/log.h"
#include "platform/sys/scoped_handle.h"
#include "platform/utils/text.h"

namespace {

using halcyte::ClientInstaller;
using halcyte::GameInstaller;
using tessar::utils::Utf8ToWide;
using tessar::utils::WideToUtf8;

std::mutex g_mutex;
std::deque<std::string> g_commands;
bool g_inputClosed = false;

void ReadCommands() {
  char line[512];
  while (std::fgets(line, sizeof(line), stdin)) {
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    std::lock_guard<std::mutex> hold(g_mutex);
    g_commands.push_back(text);
  }
  std::lock_guard<std::mutex> hold(g_mutex);
  g_inputClosed = true;
}

bool NextCommand(std::string* command, bool* closed) {
  std::lock_guard<std::mutex> hold(g_mutex);
  *closed = g_inputClosed;
  if (g_commands.empty()) return false;
  *command = g_commands.front();
  g_commands.pop_front();
  return true;
}

void Say(const std::string& text) {
  std::printf("%s\n", text.c_str());
  std::fflush(stdout);
}

// "progress STAGE ERROR DOWNLOADED DOWNLOADTOTAL WRITTEN WRITETOTAL"
std::string ProgressText(const halcyte::ClientProgress& p) {
  return tessar::utils::FormatString("progress %d %d %I64u %I64u %I64u %I64u", p.stage, p.error,
                                     p.downloaded, p.downloadTotal, p.written, p.writeTotal);
}

std::string ProgressText(const halcyte::GameProgress& p) {
  return tessar::utils::FormatString("progress %d %d 0 0 %I64u %I64u", p.stage, p.error, p.written,
                                     p.writeTotal);
}

// The owner's side of an installer: start, poll, retry, stop.
// "abandon": only the client installer can be given up.
void Abandon(GameInstaller&) {}
void Abandon(ClientInstaller& installer) {
  installer.Stop();
  bool kept = installer.DiscardUnfinished();
  if (!kept) {
    halcyte::Uninstaller uninstaller;
    uninstaller.Run(installer.spec().version);
  }
  Say(std::string("abandoned ") + (kept ? "1" : "0"));
}

// Ends the process where TOLLIVO_TEST_KILL_AT says.
class KillAt : public halcyte::SwitchObserver {
 public:
  void OnSwitchPoint(const char* point) override {
    const char* wanted = std::getenv("TOLLIVO_TEST_KILL_AT");
    if (wanted && std::strcmp(wanted, point) == 0) {
      Say(std::string("killed-at ") + point);
      TerminateProcess(GetCurrentProcess(), 9);
    }
  }
};

// "stage N" for every stage entered: the polled "state" lines can miss a
// stage that lasts less than a poll.
class StageLines : public halcyte::StageObserver {
 public:
  void OnStage(int32_t stage) override { Say(tessar::utils::FormatString("stage %d", stage)); }
};

template <typename T, typename Progress>
int Drive(T& installer, bool ready, void (*start)(T&)) {
  Say(std::string("ready ") + (ready ? "1" : "0"));
  std::thread reader(ReadCommands);
  reader.detach();
  int32_t lastStage = -1, lastError = -1;
  for (;;) {
    int32_t stage = installer.stage(), error = installer.error();
    if (stage != lastStage || error != lastError) {
      Say(tessar::utils::FormatString("state %d %d", stage, error));
      lastStage = stage;
      lastError = error;
    }
    std::string command;
    bool closed = false;
    if (!NextCommand(&command, &closed)) {
      if (closed) break;
      Sleep(10);
      continue;
    }
    if (command == "start") {
      start(installer);
    } else if (command.compare(0, 5, "retry") == 0) {
      if (command.size() > 6)
        installer.Retry(std::atoi(command.c_str() + 6));
      else
        installer.Retry();
    } else if (command == "stop") {
      installer.Stop();
      Say(tessar::utils::FormatString("stopped %d %d", installer.stage(), installer.error()));
    } else if (command == "abandon") {
      Abandon(installer);
    } else if (command == "progress") {
      Progress p;
      installer.GetProgress(&p);
      Say(ProgressText(p));
    } else if (command == "quit") {
      break;
    }
  }
  Say("bye");
  return 0;
}

std::string g_installDir;

void StartClient(ClientInstaller& installer) { installer.Start(g_installDir); }
void StartGame(GameInstaller& installer) { installer.Start(); }

int ReadLink(const char* path) {
  CoInitialize(nullptr);
  IShellLinkW* link = nullptr;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              reinterpret_cast<void**>(&link)))) {
    return 2;
  }
  IPersistFile* file = nullptr;
  int result = 3;
  if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
    if (SUCCEEDED(file->Load(Utf8ToWide(path).c_str(), STGM_READ))) {
      wchar_t text[1024];
      link->GetPath(text, 1024, nullptr, SLGP_RAWPATH);
      Say("target " + WideToUtf8(text));
      text[0] = 0;
      link->GetArguments(text, 1024);
      Say("arguments " + WideToUtf8(text));
      text[0] = 0;
      link->GetWorkingDirectory(text, 1024);
      Say("workdir " + WideToUtf8(text));
      text[0] = 0;
      link->GetDescription(text, 1024);
      Say("description " + WideToUtf8(text));
      result = 0;
    }
    file->Release();
  }
  link->Release();
  CoUninitialize();
  return result;
}

int KeyAcl(const char* key, const std::string& mode) {
  tessar::sys::ScopedLocalMem<PSID> everyone;
  if (!ConvertStringSidToSidW(L"S-1-1-0", everyone.put())) return 2;
  EXPLICIT_ACCESSW entry = {};
  entry.grfAccessPermissions = mode == "read" ? KEY_READ : KEY_ALL_ACCESS;
  entry.grfAccessMode = SET_ACCESS;
  entry.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
  BuildTrusteeWithSidW(&entry.Trustee, everyone.get());
  tessar::sys::ScopedLocalMem<PACL> acl;
  DWORD r = SetEntriesInAclW(1, &entry, nullptr, acl.put());
  if (r == ERROR_SUCCESS) {
    std::wstring name = Utf8ToWide(key);
    r = SetNamedSecurityInfoW(&name[0], SE_REGISTRY_KEY,
                              DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, acl.get(), nullptr);
  }
  Say(tessar::utils::FormatString("keyacl %lu", r));
  return r == ERROR_SUCCESS ? 0 : 1;
}

int RootCert(const char* path) {
  std::string der;
  FILE* f = _wfopen(Utf8ToWide(path).c_str(), L"rb");
  if (f) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0) der.append(buffer, n);
    std::fclose(f);
  }
  tessar::sys::ScopedCertStore store(
      CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root"));
  DWORD result = 1;
  if (store && !der.empty()) {
    result = CertAddEncodedCertificateToStore(
                 store.get(), X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                 static_cast<DWORD>(der.size()), CERT_STORE_ADD_REPLACE_EXISTING, nullptr)
                 ? 0
                 : GetLastError();
  }
  Say(tessar::utils::FormatString("rootcert %lu", result));
  return result == 0 ? 0 : 1;
}

int Lock(const char* path) {
  // Readers are let in (as with a running program's image), writers and
  // deleters are not.
  tessar::sys::ScopedFileHandle h(CreateFileW(Utf8ToWide(path).c_str(), GENERIC_READ,
                                              FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) {
    Say(tessar::utils::FormatString("lock-failed %lu", GetLastError()));
    return 1;
  }
  Say("locked");
  char line[64];
  while (std::fgets(line, sizeof(line), stdin)) {
  }
  return 0;
}

void ApplyTestLowSpeed() {
  const char* text = std::getenv("TOLLIVO_TEST_LOW_SPEED");
  long block = 0;
  long fetch = 0;
  if (text && std::sscanf(text, "%ld %ld", &block, &fetch) == 2) {
    tessweb::SetLowSpeedPeriods(block, fetch);
  }
}

}  // namespace

int main() {
  // The C runtime's argv is in the ANSI code page; paths here may be Chinese.
  int argc = 0;
  std::vector<std::string> args;
  {
    tessar::sys::ScopedLocalMem<wchar_t**> wide(CommandLineToArgvW(GetCommandLineW(), &argc));
    for (int i = 0; wide && i < argc; ++i) args.push_back(WideToUtf8(wide.get()[i]));
  }
  std::vector<const char*> pointers;
  for (const std::string& a : args) pointers.push_back(a.c_str());
  const char* const* argv = pointers.data();
  if (argc < 3) {
    std::fprintf(stderr, "usage: installer_probe client|game|uninstall|readlink|lock ...\n");
    return 64;
  }
  // As TollivoSetup.exe does: the uninstaller copy comes from this handle.
  tessar::sys::HoldOwnImage();
  tessar::sys::InitLogging(halcyte::kProductFolder);
  ApplyTestLowSpeed();
  std::string mode = argv[1];
  if (mode == "launch") {
    OleInitialize(nullptr);
    std::string why;
    halcyte::LaunchRoute route = halcyte::LaunchAsDesktopUser(Utf8ToWide(argv[2]), &why);
    OleUninitialize();
    Say(tessar::utils::FormatString("launch %d %s", static_cast<int>(route), why.c_str()));
    return 0;
  }
  if (mode == "client" && argc >= 4) {
    g_installDir = argv[3];
    ClientInstaller installer;
    KillAt killAt;
    installer.SetSwitchObserver(&killAt);
    StageLines stages;
    installer.SetStageObserver(&stages);
    bool ready = installer.Init(argv[2]);
    return Drive<ClientInstaller, halcyte::ClientProgress>(installer, ready, StartClient);
  }
  if (mode == "game" && argc >= 4) {
    GameInstaller installer;
    StageLines stages;
    installer.SetStageObserver(&stages);
    bool ready = installer.Init(argv[2], argv[3]);
    return Drive<GameInstaller, halcyte::GameProgress>(installer, ready, StartGame);
  }
  if (mode == "uninstall") {
    halcyte::Uninstaller uninstaller;
    halcyte::PackageVersion version = halcyte::ParseVersion(argv[2]);
    bool ok = uninstaller.Run(version);
    Say(tessar::utils::FormatString("uninstall %d %d", ok ? 1 : 0, uninstaller.error()));
    return ok ? 0 : 1;
  }
  if (mode == "readlink") return ReadLink(argv[2]);
  if (mode == "lock") return Lock(argv[2]);
  if (mode == "keyacl" && argc >= 4) return KeyAcl(argv[2], argv[3]);
  if (mode == "rootcert") return RootCert(argv[2]);
  return 64;
}
