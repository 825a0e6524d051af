#include "installer/game_installer.h"

#include <windows.h>

#include "shell/product.h"
#include "download/package_server.h"
#include "installer/client_installer.h"
#include "installer/install_log.h"
#include "installer/json_file.h"
#include "installer/signed_document.h"
#include "installer/trusted_paths.h"
#include "platform/sys/file_ops.h"
#include "platform/sys/path.h"
#include "platform/sys/registry.h"
#include "platform/sys/system_info.h"
#include "tollivo_config.h"

namespace halcyte {

namespace {

constexpr char kSource[] = "installer\\game_installer";

}  // namespace

std::string DefaultLibraryPath() {
  std::string path(1, static_cast<char>('A' + tessar::sys::GetRoomiestFixedDrive()));
  return path + ":\\TollivoLibrary";
}

GameInstaller::GameInstaller() = default;

GameInstaller::~GameInstaller() { Stop(); }

bool GameInstaller::Init() {
  return Init(tessar::sys::DirectoryOf(tessar::sys::GetModulePath()), TOLLIVO_PACKAGE_SERVER);
}

bool GameInstaller::Init(const std::string& packageDir, const char* serverBase) {
  packageDir_ = packageDir;
  serverBase_ = serverBase;
  std::string info = packageDir_ + "\\gameinfo.json";
  if (!tessar::sys::IsFile(info)) return false;
  // A build whose keys do not read must not fall back to trusting anything.
  if (!keys_.Parse(BuiltInSigningKeys())) return false;
  bool valid;
  if (keys_.empty()) {
    jansson::JsonObject document;
    valid = LoadJsonFile(info.c_str(), &document) && ParseSpec(document, &spec_);
  } else {
    int loaded = LoadSignedSpec(keys_, info, &spec_);
    valid = loaded == kSignedLoaded;
    if (!valid)
      InstallLogWarning(LogSource(), __LINE__, SignedLoadMessage("gameinfo.json", loaded));
  }
  described_ = valid;
  if (valid) {
    gameName_ = L"NO_NAME";
  } else {
    SetError(kGameInfoInvalid);
  }
  return InitLock() && InitWorker();
}

void GameInstaller::Start() { StartWorker(); }

void GameInstaller::GetProgress(GameProgress* progress) {
  Lock();
  progress->stage = stage();
  progress->error = error();
  progress->written = currentWritten_ + doneWritten_;
  progress->writeTotal = writeTotal_;
  Unlock();
}

bool GameInstaller::OnProgress(const tessweb::HttpCaching::Progress*) { return !cancelRequested(); }

Installer::StepTable GameInstaller::Steps() const {
  static const Step kSteps[] = {
      MakeStep(kGameLibrary, &GameInstaller::ChooseLibrary),
      MakeStep(kGameCatalogues, &GameInstaller::FetchCatalogues),
      MakeStep(kGameRebuilding, &GameInstaller::Rebuild),
  };
  return StepTable{kSteps, static_cast<int>(sizeof(kSteps) / sizeof(kSteps[0])), kGameDone};
}

bool GameInstaller::ChooseLibrary() {
  // Without a valid description there is nothing to install: no library
  // path is chosen or written, no folder made, no catalogue fetched.
  if (!described_) {
    SetError(kGameInfoInvalid);
    return false;
  }
  HKEY created = nullptr;
  if (tessar::sys::RegCreate(kProductKeyPath, KEY_WRITE, created)) RegCloseKey(created);
  HKEY key = nullptr;
  if (!tessar::sys::RegOpen("rw", key, kProductKeyPath)) {
    SetError(kGameKeyFailed);
    return false;
  }
  key_.reset(key);
  // The product key is open to everyone (the client writes it), so the
  // value may point anywhere; this process writes into it as administrator.
  bool found = tessar::sys::RegGetString(libraryPath_, key, "LibraryPath");
  if (found && !IsAcceptableLibraryPath(libraryPath_, QuerySystemFolders())) {
    InstallLogWarning(
        kSource, __LINE__,
        "LibraryPath not used (not a plain folder on a local fixed drive): " + libraryPath_);
    found = false;
  }
  if (!found) {
    libraryPath_ = DefaultLibraryPath();
    tessar::sys::CreateDirs(libraryPath_);
    if (!tessar::sys::RegSetString(libraryPath_, key, "LibraryPath")) {
      SetError(kGameKeyFailed);
      return false;
    }
  }
  stagingDir_ = libraryPath_ + "\\temp";
  if (!Prepare(stagingDir_, "", spec_, packageDir_)) {
    SetError(kGameNoNilDelta);
    return false;
  }
  return true;
}

bool GameInstaller::FetchCatalogues() {
  for (const char* name : {tessweb::kAppsCatalogue, tessweb::kDepsCatalogue}) {
    std::string url = tessweb::CatalogueUrl(serverBase_.c_str(), name);
    std::string local = libraryPath_ + "\\" + tessar::sys::FileNameOf(url);
    tessweb::HttpCaching http;
    http.Fetch(this, url.c_str(), local.c_str(), tessweb::kMaxCatalogueBytes);
  }
  return true;
}

bool GameInstaller::Rebuild() {
  if (!Apply()) {
    SetError(kGameRebuildFailed);
    return false;
  }
  return true;
}

}  // namespace halcyte
