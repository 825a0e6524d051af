#include "installer/game_installer.h"

#include <windows.h>

#include "shell/product.h"
#include "download/package_server.h"
#include "installer/client_installer.h"
#include "installer/folder_path.h"
#include "installer/install_log.h"
#include "installer/json_file.h"
#include "installer/signed_document.h"
#include "installer/trusted_paths.h"
#include "platform/sys/file_ops.h"
#include "platform/sys/path.h"
#include "platform/sys/registry.h"
#include "platform/sys/system_info.h"
#include "platform/utils/text.h"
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
    SignedTerms terms;
    terms.name = "gameinfo.json";
    terms.type = kGameDocumentType;
    terms.now = UnixTimeNow();
    std::string why;
    valid = LoadSignedSpec(keys_, info, terms, &spec_, &why) == kSignedLoaded;
    if (!valid) InstallLogWarning(LogSource(), __LINE__, why);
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
  key_ = tessar::sys::RegCreateThenOpen(kProductKeyPath);
  if (!key_) {
    SetError(kGameKeyFailed);
    return false;
  }
  const tessar::sys::ScopedRegKey& key = key_;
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
    // Any user may make the default folder first, as a link to somewhere
    // else: the rules that hold for a registered library hold for it too.
    if (!IsAcceptableLibraryPath(libraryPath_, QuerySystemFolders())) {
      InstallLogWarning(kSource, __LINE__,
                        "Library folder refused (a link or below one): " + libraryPath_);
      SetError(kGameFolderRefused);
      return false;
    }
    if (!tessar::sys::RegSetString(libraryPath_, key, "LibraryPath")) {
      SetError(kGameKeyFailed);
      return false;
    }
  }
  // Canonical ('\' separators, short names spelled out), made when missing
  // and held until the rebuild is done, without following links.
  CanonicalFolder(libraryPath_, &libraryPath_);
  int r = library_.Open(libraryPath_, true);
  if (r != tessar::sys::kFolderOk) {
    InstallLogWarning(kSource, __LINE__,
                      std::string(r == tessar::sys::kFolderLink
                                      ? "Library folder refused (a link or below one): "
                                      : "Library folder refused (cannot be made): ") +
                          library_.refused());
    SetError(kGameFolderRefused);
    return false;
  }
  if (!OpenWorkFolder("game")) {
    library_.Close();
    SetError(kGameFolderRefused);
    return false;
  }
  stagingDir_ = libraryPath_ + "\\temp";
  if (!Prepare(stagingDir_, "", spec_, packageDir_)) {
    SetError(kGameNoNilDelta);
    return false;
  }
  return true;
}

// Fetched into the working folder, where the copy of an earlier run answers
// the server's "not modified" (the library then keeps its copy), and copied
// into the library from there: the library may be open to everyone, and its
// names may lead anywhere.
bool GameInstaller::FetchCatalogues() {
  for (const char* name : {tessweb::kAppsCatalogue, tessweb::kDepsCatalogue}) {
    std::string url = tessweb::CatalogueUrl(serverBase_.c_str(), name);
    std::string file = tessar::sys::FileNameOf(url);
    std::string local = workDir() + "\\" + file;
    tessweb::HttpCaching http;
    // Only a copy stored by this run goes to the library: a refused or
    // failed fetch leaves the library's copy as it was.
    bool stored;
    if (keys_.empty()) {
      int fetched = http.Fetch(this, url.c_str(), local.c_str(), tessweb::kMaxCatalogueBytes);
      // "Not modified" answers for the working folder's copy: a library
      // without one (a new library) gets it too.
      stored = fetched == tessweb::HttpCaching::kFetched ||
               (fetched == tessweb::HttpCaching::kNotModified && library_.is_open() &&
                !tessar::sys::OpenExistingIn(library_, file, FILE_READ_ATTRIBUTES,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE |
                                                 FILE_SHARE_DELETE));
    } else {
      stored = FetchSignedCatalogue(&http, name, url, local);
    }
    if (!stored) continue;
    tessar::sys::ScopedFileHandle copy = tessar::sys::OpenExistingIn(
        *workFolder(), file, GENERIC_READ, FILE_SHARE_READ);
    if (copy && library_.is_open()) tessar::sys::CopyInto(copy.get(), library_, file);
  }
  return true;
}

// A build with keys stores a catalogue only when a key verifies the
// signature beside it on the server (<name>.sig): both are fetched whole
// under other names, checked, and only then does the catalogue take the
// stored one's place. A refused catalogue leaves the stored one as it was
// and, like any catalogue failure, is no error of the installation.
bool GameInstaller::FetchSignedCatalogue(tessweb::HttpCaching* http, const char* name,
                                         const std::string& url, const std::string& local) {
  bool stored = false;
  const std::string fresh = local + ".new";
  const std::string signature = local + ".sig.new";
  tessar::sys::RemovePath(fresh);
  tessar::sys::RemovePath(signature);
  std::string document, signatures;
  std::string why;
  if (http->Fetch(this, url.c_str(), fresh.c_str(), tessweb::kMaxCatalogueBytes) !=
      tessweb::HttpCaching::kFetched) {
    // Not fetched: nothing to check, and as in a build without keys no line.
  } else if (http->Fetch(this, (url + ".sig").c_str(), signature.c_str(),
                         tessweb::kMaxSignatureBytes) != tessweb::HttpCaching::kFetched ||
             !ReadFileBytes(signature, tessweb::kMaxSignatureBytes, &signatures)) {
    why = std::string(name) + " signature missing";
  } else if (!ReadFileBytes(fresh, tessweb::kMaxCatalogueBytes, &document) ||
             !keys_.Verifies(document, signatures)) {
    why = std::string(name) + " signature does not verify";
  } else if (!::MoveFileExW(tessar::utils::Utf8ToWide(fresh).c_str(),
                            tessar::utils::Utf8ToWide(local).c_str(),
                            MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    why = std::string(name) + " not stored";
  } else {
    stored = true;
  }
  if (!why.empty()) InstallLogWarning(kSource, __LINE__, why + " (stored copy kept)");
  tessar::sys::RemovePath(fresh);
  tessar::sys::RemovePath(signature);
  return stored;
}

bool GameInstaller::Rebuild() {
  if (!Apply()) {
    SetError(kGameRebuildFailed);
    return false;
  }
  library_.Close();
  ReleaseWorkFolder();
  return true;
}

void GameInstaller::Stop() {
  Installer::Stop();
  library_.Close();
  ReleaseWorkFolder();
}

}  // namespace halcyte
