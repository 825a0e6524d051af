#include "installer/client_installer.h"

#include <windows.h>

#include <vector>

#include "shell/product.h"
#include "shell/shell_helpers.h"
#include "shell/text_helpers.h"
#include "download/block_downloader.h"
#include "download/delta_batch.h"
#include "download/package_server.h"
#include "installer/file_check.h"
#include "installer/folder_path.h"
#include "installer/install_log.h"
#include "installer/json_file.h"
#include "installer/signed_document.h"
#include "installer/package_version.h"
#include "installer/trusted_paths.h"
#include "installer/version_folders.h"
#include "platform/sys/access.h"
#include "platform/sys/alertable.h"
#include "platform/sys/file_ops.h"
#include "platform/sys/file_stream.h"
#include "platform/sys/log.h"
#include "platform/sys/no_follow.h"
#include "platform/sys/own_image.h"
#include "platform/sys/path.h"
#include "platform/sys/registry.h"
#include "platform/sys/system_info.h"
#include "platform/utils/text.h"
#include "tollivo_config.h"

namespace halcyte {

namespace {

using tessar::utils::Utf8ToWide;
using tessar::utils::WideToUtf8;

constexpr char kSource[] = "installer\\client_installer";
// In the download folder: the specification document its deltas are fetched
// for. One for the folder, not one per delta: a file per delta costs a create
// and a write per delta, which dominates small deltas.
constexpr char kDeltasKeyName[] = "deltas.key";
constexpr uint32_t kDeltasKeyMax = 4096;
// The download folder's subfolder for deltas of one block while they are
// written: a crowded folder makes every new name cost a read of it under Wine.
constexpr char kPartFolderName[] = "partial";
// What the downloads in flight hold beyond one block (their block buffers
// together, DeltaBatch::kBufferBytes): rebuilds beside them get that much
// less than one engine alone may use, so downloads and rebuilds together
// never hold more than one block and one engine did.
constexpr uint64_t kDownloadMemory = tessweb::DeltaBatch::kBufferBytes - tessweb::kBlockSize;

bool SetDword(HKEY key, const wchar_t* name, DWORD value) {
  return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                        sizeof(value)) == ERROR_SUCCESS;
}

// Paths as the registry and this installer write them: the same folder in
// any letter case, with or without a trailing separator.
// Listings join with '/'.
bool SameFolder(std::string a, std::string b) {
  for (std::string* text : {&a, &b}) {
    for (char& c : *text) {
      if (c == '/') c = '\\';
    }
    while (!text->empty() && text->back() == '\\') text->pop_back();
  }
  return !a.empty() && SameFolderText(Utf8ToWide(a), Utf8ToWide(b));
}

std::string TodayText() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  return tessar::utils::FormatString("%04u%02u%02u", now.wYear, now.wMonth, now.wDay);
}

}  // namespace

ClientInstaller::ClientInstaller() = default;

ClientInstaller::~ClientInstaller() { Stop(); }

bool ClientInstaller::Init() { return Init(TOLLIVO_PACKAGE_SERVER); }

bool ClientInstaller::Init(const char* serverBase) {
  if (!InitLock()) return false;
  // A build whose keys do not read must not fall back to trusting anything.
  if (!keys_.Parse(BuiltInSigningKeys())) return false;
  tessweb::Url url(serverBase);
  for (const char* segment : tessweb::kPackageSegments) tessweb::AppendPathSegment(&url, segment);
  packageUrl_ = url.ToString();
  tessweb::Url signature = url;
  tessweb::AppendPathSegment(&url, tessweb::kSpecFileName);
  specUrl_ = url.ToString();
  tessweb::AppendPathSegment(&signature, tessweb::kSpecSignatureFileName);
  signatureUrl_ = signature.ToString();
  return InitWorker();
}

void ClientInstaller::Start(const std::string& installDir) {
  installDir_ = installDir;
  std::wstring windows;
  GetKnownFolder(windows, kFolderWindows);
  std::string guid;
  NewGuidString(guid);
  std::string folder = WideToUtf8(windows) + "\\ClientInstaller\\{" + guid + "}";
  tessar::sys::CreateDirs(folder);
  uninstallerPath_ = folder + "\\installer.exe";
  StartWorker();
}

void ClientInstaller::Stop() {
  Installer::Stop();
  installFolder_.Close();
  ReleaseWorkFolder();
  if (!downloadDir_.empty()) {
    tessar::sys::RemoveTree(downloadDir_);
    downloadDir_.clear();
  }
}

void ClientInstaller::ResetOwnCounters() {
  currentDownloaded_ = 0;
  doneDownloaded_ = 0;
}

void ClientInstaller::GetProgress(ClientProgress* progress) {
  Lock();
  progress->stage = stage();
  progress->error = error();
  progress->downloaded = currentDownloaded_ + doneDownloaded_;
  progress->downloadTotal = downloadTotal_;
  progress->written = currentWritten_ + doneWritten_;
  progress->writeTotal = writeTotal_;
  Unlock();
}

bool ClientInstaller::OnProgress(const tessweb::HttpCaching::Progress*) {
  return !cancelRequested();
}

Installer::StepTable ClientInstaller::Steps() const {
  // The work list is built under the stage of the specification it comes from.
  static const Step kSteps[] = {
      MakeStep(kClientRegistering, &ClientInstaller::Register),
      MakeStep(kClientSpec, &ClientInstaller::FetchSpec),
      MakeStep(kClientSpec, &ClientInstaller::BuildWorkList),
      MakeStep(kClientDownloading, &ClientInstaller::DownloadAll),
      MakeStep(kClientRebuilding, &ClientInstaller::Rebuild),
      MakeStep(kClientDeploying, &ClientInstaller::Deploy),
      MakeStep(kClientFinishing, &ClientInstaller::FinishRegistration),
  };
  return StepTable{kSteps, static_cast<int>(sizeof(kSteps) / sizeof(kSteps[0])), kClientDone};
}

bool ClientInstaller::Register() {
  // Read before anything is written: a finished installation stays
  // registered, as it is, until this run has switched over to its own.
  installed_ = ReadInstalledState();
  ReadInstalledVersion();
  if (!CheckFolders()) {
    SetError(kClientFolderRefused);
    return false;
  }
  key_ = tessar::sys::RegCreateThenOpen(kUninstallKeyPath);
  if (!key_) {
    SetError(kClientKeyFailed);
    return false;
  }
  if (installed_.complete) return true;
  WriteEntry();
  tessar::sys::RegSetString("", key_, "UninstallString");
  tessar::sys::RegSetString("", key_, "QuietUninstallString");
  return true;
}

// The values that name this installation, but not yet its version and its
// uninstall commands.
void ClientInstaller::WriteEntry() {
  const tessar::sys::ScopedRegKey& key = key_;
  tessar::sys::RegSetString(WideToUtf8(kProductDisplayName), key, "DisplayName");
  tessar::sys::RegSetString(TOLLIVO_PUBLISHER, key, "Publisher");
  tessar::sys::RegSetString(TOLLIVO_HOME_URL, key, "URLInfoAbout");
  tessar::sys::RegSetString(uninstallerPath_, key, "DisplayIcon");
  tessar::sys::RegSetString(installDir_, key, "InstallLocation");
}

InstalledState ClientInstaller::ReadInstalledState() {
  InstalledState state;
  tessar::sys::ScopedRegKey key = tessar::sys::RegOpen("r", kUninstallKeyPath);
  if (!key) return state;
  tessar::sys::RegGetString(state.location, key, "InstallLocation");
  std::string text;
  if (tessar::sys::RegGetString(text, key, "DisplayVersion")) state.version = ParseVersion(text.c_str());
  text.clear();
  if (tessar::sys::RegGetString(text, key, "UninstallString") && !text.empty()) {
    state.complete = true;
    state.uninstaller = ExtractQuoted(text);
  }
  return state;
}

bool ClientInstaller::VersionFolderInUse() const {
  if (!tessar::sys::IsDirectory(versionDir_)) return false;
  if (installed_.complete && installed_.version == spec_.version &&
      SameFolder(installed_.location, installDir_)) {
    return true;
  }
  // The launcher names its folder by its version (an interrupted switch-over
  // may have replaced it before the registration followed).
  uint64_t launcher = 0;
  return tessar::sys::GetFileVersion(launcher, installDir_ + "\\" + kLauncherName) &&
         launcher == spec_.version;
}

// The version folder of the complete installation found in step 1: only an
// entry with an UninstallString describes one (the switch-over writes it
// last). Its files may be reused; each is still checked against the
// package's hash before it is. The folder name is made from the number,
// never taken from the text.
void ClientInstaller::ReadInstalledVersion() {
  installedVersionDir_.clear();
  std::string folder;
  if (!installed_.complete || installed_.version == 0 ||
      !CanonicalFolder(installed_.location, &folder)) {
    return;
  }
  installedVersionDir_ = folder + "\\" + FormatVersion(installed_.version);
}

// The install folder is used only when it follows the folder rules and
// neither it nor any folder above it is a link; it is made when missing and
// held from here to the end of the installation, so that nothing can put a
// link in its place meanwhile. Downloads and rebuilds work in the
// installer's own working folder, which only administrators can change.
bool ClientInstaller::CheckFolders() {
  std::string folder;
  if (!CanonicalFolder(installDir_, &folder)) {
    InstallLogWarning(kSource, __LINE__, "Install folder refused (not a plain folder path): " +
                                             tessar::sys::AsciiLogText(installDir_));
    return false;
  }
  installDir_ = folder;
  foldersChecked_ = true;
  int r = installFolder_.Open(installDir_, true);
  if (r != tessar::sys::kFolderOk) {
    InstallLogWarning(kSource, __LINE__,
                      std::string(r == tessar::sys::kFolderLink
                                      ? "Install folder refused (a link or below one): "
                                      : "Install folder refused (cannot be made): ") +
                          tessar::sys::AsciiLogText(installFolder_.refused()));
    return false;
  }
  if (!OpenWorkFolder("client")) {
    installFolder_.Close();
    return false;
  }
  localSpecPath_ = workDir() + "\\spec.json";
  localSignaturePath_ = localSpecPath_ + ".sig";
  return true;
}

bool ClientInstaller::FetchSpec() {
  tessweb::HttpCaching http;
  int fetched = http.Fetch(this, specUrl_.c_str(), localSpecPath_.c_str(), tessweb::kMaxSpecBytes);
  if (fetched != tessweb::HttpCaching::kFetched && fetched != tessweb::HttpCaching::kNotModified) {
    SetError(kClientSpecNotFetched);
    return false;
  }
  if (!keys_.empty()) {
    if (!FetchSignedSpec(&http)) {
      DiscardLocalSpec();
      SetError(kClientSpecInvalid);
      return false;
    }
  } else {
    jansson::JsonObject document;
    if (!LoadJsonFile(localSpecPath_.c_str(), &document) || !ParseSpec(document, &spec_)) {
      DiscardLocalSpec();
      SetError(kClientSpecInvalid);
      return false;
    }
  }
  // Kept deltas belong to the document they were fetched for (see
  // DeltaKeyOf); an unreadable digest only means nothing kept is reused.
  if (!Sha256OfFile(localSpecPath_, &specDigest_)) specDigest_.clear();
  versionDir_ = installDir_ + "\\" + FormatVersion(spec_.version);
  shellPath_ = versionDir_ + "\\" + kClientExecutable;
  downloadDir_ = workDir() + "\\";
  return true;
}

bool ClientInstaller::FetchSignedSpec(tessweb::HttpCaching* http) {
  // Always fetched afresh (no If-Modified-Since): the description on disk
  // may be a copy kept from an earlier pass, and the signature must be the
  // server's word on it now.
  tessar::sys::RemovePath(localSignaturePath_);
  int fetched = http->Fetch(this, signatureUrl_.c_str(), localSignaturePath_.c_str(),
                            tessweb::kMaxSignatureBytes);
  SignedTerms terms;
  terms.name = "spec.json";
  terms.type = kClientDocumentType;
  terms.now = UnixTimeNow();
  terms.installed = InstalledVersion();
  std::string why = "spec.json signature missing";
  int loaded = fetched == tessweb::HttpCaching::kFetched
                   ? LoadSignedSpec(keys_, localSpecPath_, terms, &spec_, &why)
                   : kSignatureMissing;
  if (loaded == kSignedLoaded) return true;
  InstallLogWarning(kSource, __LINE__, why);
  return false;
}

// The version a finished installation recorded (step 7 writes it; step 1
// leaves it). The Uninstall key is writable by administrators only.
PackageVersion ClientInstaller::InstalledVersion() {
  std::string text;
  if (!key_ || !tessar::sys::RegGetString(text, key_, "DisplayVersion")) return 0;
  return ParseVersion(text.c_str());
}

// A local copy that was refused must not stay: its date would make the
// retry's conditional fetch answer "not modified" for as long as the server's
// corrected file is not newer, and the retry would refuse the same copy again.
void ClientInstaller::DiscardLocalSpec() {
  tessar::sys::RemovePath(localSpecPath_);
  tessar::sys::RemovePath(localSignaturePath_);
}

bool ClientInstaller::BuildWorkList() {
  // The version folder an installation uses is not written before the
  // switch-over: a reinstallation of that version is built beside it.
  stagingDir_.clear();
  if (VersionFolderInUse()) stagingDir_ = installDir_ + "\\" + kStagingFolderName;
  // What an earlier pass staged may belong to another description; emptied
  // before the downloads, which hand files to the rebuild as they arrive.
  if (!stagingDir_.empty()) tessar::sys::RemoveTree(stagingDir_);
  if (!Prepare(versionDir_, packageUrl_, spec_, downloadDir_, installedVersionDir_, stagingDir_)) {
    SetError(kClientNoNilDelta);
    return false;
  }
  return true;
}

bool ClientInstaller::DownloadAll() {
  bool emptied = false;
  bool reuse = KeepDeltasFor(specDigest_.empty() ? std::string() : specDigest_ + "\n", &emptied);
  std::string tempFolder = downloadDir_ + kPartFolderName + "\\";
  for (const auto& entry : items_) {
    // A delta of that name gets its place; the temporary files then go
    // beside their targets.
    if (_stricmp(tessar::sys::FileNameOf(entry.second.deltaPath).c_str(), kPartFolderName) == 0) {
      tempFolder.clear();
    }
  }
  // Files are rebuilt as their deltas arrive, in what memory the downloads
  // leave; one that cannot start ends the downloads (its error is the
  // rebuild's, in the next step).
  if (!BeginRebuild(RebuildPool::FullBudget() - kDownloadMemory, false)) return true;
  // Up to DeltaBatch::kMaxInFlight deltas download at once, so a round
  // trip per small delta is spent while the others' bytes arrive.
  tessweb::DeltaBatch batch;
  std::vector<const InstallItem*> started;
  std::vector<tessweb::DeltaBatch::Ended> ended;
  auto next = items_.begin();
  for (;;) {
    if (RebuildFailed()) {
      batch.Close();
      return true;
    }
    while (batch.HasRoom() && next != items_.end()) {
      const InstallItem& item = (next++)->second;
      // An item without an address needs no download.
      if (item.url.empty()) continue;
      if (reuse && IsDownloaded(item)) {
        Lock();
        doneDownloaded_ += item.deltaSize;
        Unlock();
        DeltaDownloaded(item);
        continue;
      }
      tessweb::DeltaBatch::File file;
      file.url = item.url;
      file.path = item.deltaPath;
      file.size = item.deltaSize;
      file.fresh_folder = emptied;
      file.temp_folder = tempFolder;
      batch.Add(file, started.size());
      started.push_back(&item);
    }
    if (batch.in_flight() == 0) break;
    ended.clear();
    batch.Step(&ended);
    for (const tessweb::DeltaBatch::Ended& end : ended) {
      const InstallItem& item = *started[end.tag];
      if (end.result != tessweb::BlockDownloader::kComplete) {
        // The first failure decides; the others stop here with their
        // completed blocks kept for the retry.
        batch.Close();
        InstallLogWarning(kSource, __LINE__, "Delta File can't be downloaded" + item.url);
        SetError(kClientDownloadFailed);
        return false;
      }
      Lock();
      doneDownloaded_ += item.deltaSize;
      Unlock();
      DeltaDownloaded(item);
    }
    uint64_t got = batch.GetProgress();
    Lock();
    currentDownloaded_ = got;
    Unlock();
    // Step already waits up to 5 ms on the transfers' sockets; a further
    // fixed sleep only idles. A zero alertable sleep still delivers the abort
    // between steps; a step that found nothing to do sleeps a little, so the
    // loop never spins.
    tessar::sys::AlertableSleep(batch.LastStepIdle() ? 1 : 0);
  }
  Lock();
  currentDownloaded_ = 0;
  Unlock();
  return true;
}

// A delta is sized or written under its own name only with an index beside
// it (several blocks) or once whole (one block: written under another name
// and renamed), and the index goes only after the last block: a delta of its
// full size without an index finished in an earlier run that was interrupted
// later. The folder's key says it was fetched for this specification
// document (an update may reuse a delta's name and size for other content).
// Its content is still checked by the rebuild (XZ checks, SHA-256).
bool ClientInstaller::IsDownloaded(const InstallItem& item) {
  if (tessar::sys::IsFile(item.deltaPath + ".ts")) return false;
  tessar::sys::FileStream delta;
  uint64_t size = 0;
  return delta.Open(item.deltaPath.c_str(), OPEN_EXISTING, GENERIC_READ, FILE_SHARE_READ,
                    FILE_ATTRIBUTE_NORMAL, 0) &&
         delta.GetSize(size) && size == item.deltaSize;
}

std::string ClientInstaller::ReadDeltasKey() const {
  tessar::sys::FileStream file;
  char text[kDeltasKeyMax];
  uint32_t got = 0;
  if (!file.Open((downloadDir_ + kDeltasKeyName).c_str(), OPEN_EXISTING, GENERIC_READ,
                 FILE_SHARE_READ, FILE_ATTRIBUTE_NORMAL, 0) ||
      !file.Read(text, sizeof(text), got)) {
    return std::string();
  }
  return std::string(text, got);
}

// Deltas (whole or partial, with their indexes) left for another document, or
// for one that cannot be told, are all discarded before the key names the
// document this pass downloads for; so the key is on disk before the first
// delta of that document is, and a delta beside a matching key belongs to it.
// The description and its signature stay: they are the document itself.
bool ClientInstaller::KeepDeltasFor(const std::string& key, bool* emptied) {
  *emptied = false;
  std::string keyPath = downloadDir_ + kDeltasKeyName;
  if (!key.empty() && ReadDeltasKey() == key) return true;
  std::vector<std::string> files;
  tessar::sys::ListDirectory(downloadDir_, false, &files, nullptr);
  const std::string spec = tessar::sys::FileNameOf(localSpecPath_);
  const std::string signature = tessar::sys::FileNameOf(localSignaturePath_);
  bool cleared = true;
  for (const std::string& file : files) {
    std::string name = tessar::sys::FileNameOf(file);
    if (_stricmp(name.c_str(), spec.c_str()) == 0 ||
        _stricmp(name.c_str(), signature.c_str()) == 0) {
      continue;
    }
    if (!tessar::sys::RemovePath(file) && tessar::sys::IsFile(file)) cleared = false;
  }
  *emptied = cleared;
  // A delta that could not be removed must not be taken for this document's.
  if (key.empty() || !cleared) return false;
  tessar::sys::CreateDirs(downloadDir_);
  tessar::sys::FileStream out;
  uint32_t written = 0;
  if (!out.Open(keyPath.c_str(), CREATE_ALWAYS, GENERIC_WRITE, 0, FILE_ATTRIBUTE_NORMAL, 0) ||
      !out.Write(key.data(), static_cast<uint32_t>(key.size()), written) || written != key.size() ||
      !::FlushFileBuffers(out.GetHandle())) {
    out.Close();
    tessar::sys::RemovePath(keyPath);
  }
  return false;
}

void ClientInstaller::DeltaDownloaded(const InstallItem& item) { SubmitRebuild(item); }

bool ClientInstaller::Rebuild() {
  if (!Apply()) {
    // A delta that fails its checks must not be kept as finished: the retry
    // downloads every delta again.
    tessar::sys::RemoveTree(downloadDir_);
    SetError(kClientRebuildFailed);
    return false;
  }
  return true;
}

// The switch-over, first part (docs/updates.md). Until the launcher is
// replaced the earlier installation is the one that runs; the new
// uninstaller copy and a same-version reinstall's files come first, so that
// a failure before that point leaves it as it was.
bool ClientInstaller::Deploy() {
  std::string launcher = installDir_ + "\\" + kLauncherName;
  if (!tessar::sys::CopyOwnImage(uninstallerPath_)) {
    SetError(kClientCopyFailed);
    return false;
  }
  PassSwitchPoint("uninstaller-copied");
  if (!stagingDir_.empty() && !MoveStagedFiles()) {
    SetError(kClientRebuildFailed);
    return false;
  }
  PassSwitchPoint("version-placed");
  if (!CopyLauncher()) {
    SetError(kClientCopyFailed);
    return false;
  }
  PassSwitchPoint("launcher-replaced");

  std::wstring wideLauncher = Utf8ToWide(launcher);
  std::wstring wideInstallDir = Utf8ToWide(installDir_);
  std::wstring linkName = std::wstring(kProductDisplayName) + L".lnk";
  std::wstring desktop;
  if (GetKnownFolder(desktop, kFolderDesktop)) {
    CreateShortcut(wideLauncher, L"", wideInstallDir, desktop + L"\\" + linkName,
                   kProductDisplayName);
  }
  std::wstring startMenu;
  if (GetKnownFolder(startMenu, kFolderStartMenu)) {
    // The shortcuts' folder keeps the access list it inherits: nobody but
    // administrators needs to change it.
    std::wstring folder = startMenu + L"\\" + kProductDisplayName;
    tessar::sys::CreateDirs(WideToUtf8(folder));
    CreateShortcut(wideLauncher, L"", wideInstallDir, folder + L"\\" + linkName,
                   kProductDisplayName);
    CreateShortcut(Utf8ToWide(uninstallerPath_), L"-uninstall",
                   Utf8ToWide(tessar::sys::DirectoryOf(uninstallerPath_)),
                   folder + L"\\" + kUninstallShortcutName + L".lnk", kUninstallShortcutName);
  }
  PassSwitchPoint("shortcuts-made");
  ReleaseWorkFolder();
  tessar::sys::RemoveTree(downloadDir_);
  return true;
}

// tollivo.exe lies in the install folder, which everyone may change: the
// copy is made new beside it and moved over its name by handle, never
// written through whatever the name leads to.
bool ClientInstaller::CopyLauncher() {
  tessar::sys::HeldFolder version;
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (attempt > 0) tessar::sys::AlertableSleep(1000);
    if (version.Open(versionDir_, false) != tessar::sys::kFolderOk) continue;
    tessar::sys::ScopedFileHandle shell = tessar::sys::OpenExistingIn(
        version, tessar::sys::FileNameOf(shellPath_), GENERIC_READ, FILE_SHARE_READ);
    if (shell && installFolder_.is_open() &&
        tessar::sys::CopyInto(shell.get(), installFolder_, kLauncherName)) {
      return true;
    }
  }
  InstallLogWarning(kSource, __LINE__,
                    "Launcher not copied: " + tessar::sys::AsciiLogText(shellPath_));
  return false;
}

// The switch-over, second part: the entry names this installation, then
// what earlier installations and interrupted runs left goes.
bool ClientInstaller::FinishRegistration() {
  const tessar::sys::ScopedRegKey& key = key_;
  // Step 1 left an earlier installation's entry as it was.
  if (installed_.complete) WriteEntry();
  tessar::sys::RegSetString(FormatVersion(spec_.version), key, "DisplayVersion");
  tessar::sys::RegSetString("\"" + uninstallerPath_ + "\" -uninstall", key, "UninstallString");
  // How deployment tools remove the product without asking anyone.
  tessar::sys::RegSetString("\"" + uninstallerPath_ + "\" -uninstall -silent", key,
                            "QuietUninstallString");
  // What the installed-programs list shows besides the designed values.
  SetDword(key.get(), L"EstimatedSize", static_cast<DWORD>((spec_.totalSize + 1023) / 1024));
  tessar::sys::RegSetString(TodayText(), key, "InstallDate");
  SetDword(key.get(), L"NoModify", 1);
  SetDword(key.get(), L"NoRepair", 1);
  PassSwitchPoint("registered");
  key_.reset();
  tessar::sys::GrantEveryoneKey(kProductKeyPath);
  // By the handle of the held folder, opened again with the rights to read
  // and change its access list, never through a link.
  int r = installFolder_.Open(installDir_, true, READ_CONTROL | WRITE_DAC);
  if (r != tessar::sys::kFolderOk || !tessar::sys::GrantEveryoneOnHeld(installFolder_)) {
    InstallLogWarning(kSource, __LINE__,
                      "Install folder not opened to everyone (a link, or not ours): " +
                          tessar::sys::AsciiLogText(installDir_));
  }
  RemoveEarlierPieces();
  PassSwitchPoint("earlier-removed");
  installFolder_.Close();
  return true;
}

bool ClientInstaller::MoveStagedFiles() {
  tessar::sys::HeldFolder from, to;
  for (const auto& entry : items_) {
    // A file kept in place was never staged.
    if (entry.second.inPlace) continue;
    // File keys use either separator; the parts were checked by the rebuild.
    std::string parent, name = entry.first;
    for (char& c : name) {
      if (c == '/') c = '\\';
    }
    size_t cut = name.rfind('\\');
    if (cut != std::string::npos) {
      parent = "\\" + name.substr(0, cut);
      name = name.substr(cut + 1);
    }
    tessar::sys::ScopedFileHandle file;
    if (from.Open(stagingDir_ + parent, false) == tessar::sys::kFolderOk) {
      file = tessar::sys::OpenExistingIn(from, name, GENERIC_READ | DELETE, FILE_SHARE_READ);
    }
    if (!file || to.Open(versionDir_ + parent, true) != tessar::sys::kFolderOk ||
        !tessar::sys::MoveOpenFileInto(file.get(), to, name)) {
      InstallLogWarning(kSource, __LINE__,
                        "Rebuilt file can't be moved into place ! " +
                            tessar::sys::AsciiLogText(versionDir_ + parent + "\\" + name));
      return false;
    }
  }
  from.Close();
  to.Close();
  tessar::sys::RemoveTree(stagingDir_);
  return true;
}

void ClientInstaller::RemoveEarlierPieces() {
  // Uninstaller copies: the earlier installation's, and those of runs that
  // were interrupted or given up. Only copies in the shape this installer
  // makes, below the Windows folder, are ours.
  std::wstring windows;
  if (GetKnownFolder(windows, kFolderWindows)) {
    const std::string windowsDir = WideToUtf8(windows);
    const std::string own = tessar::sys::DirectoryOf(uninstallerPath_);
    std::vector<std::string> dirs;
    tessar::sys::ListDirectory(windowsDir + "\\ClientInstaller", false, nullptr, &dirs);
    for (const std::string& listed : dirs) {
      const std::string dir =
          windowsDir + "\\ClientInstaller\\" + tessar::sys::FileNameOf(listed);
      const std::string program = dir + "\\installer.exe";
      if (SameFolder(dir, own) || !IsOwnUninstallerPath(program, windowsDir) ||
          tessar::sys::IsLink(dir)) {
        continue;
      }
      // One that is running goes at the next restart.
      if (!tessar::sys::RemovePath(program) && tessar::sys::IsFile(program))
        tessar::sys::DeleteOnReboot(program);
      if (!tessar::sys::RemoveTree(dir)) tessar::sys::DeleteOnReboot(dir);
    }
  }
  // Version folders: every one of ours but this installation's (an earlier
  // version, or one an interrupted update left), and a staging leftover.
  for (const std::string& dir : OurVersionFolders(installDir_)) {
    if (!SameFolder(dir, versionDir_)) tessar::sys::RemoveTree(dir);
  }
  tessar::sys::RemoveTree(installDir_ + "\\" + kStagingFolderName);
}

bool ClientInstaller::DiscardUnfinished() {
  InstalledState now = ReadInstalledState();
  if (!now.complete) return false;
  // This run's uninstaller copy, unless the entry names it already.
  if (!uninstallerPath_.empty() && !SameFolder(now.uninstaller, uninstallerPath_)) {
    tessar::sys::RemovePath(uninstallerPath_);
    tessar::sys::RemoveTree(tessar::sys::DirectoryOf(uninstallerPath_));
  }
  if (!foldersChecked_) return true;
  tessar::sys::RemoveTree(installDir_ + "\\" + kStagingFolderName);
  // The version folder this run wrote, unless an installation uses it.
  installed_ = now;
  if (!versionDir_.empty() && !VersionFolderInUse()) tessar::sys::RemoveTree(versionDir_);
  // An install folder this run made for nothing.
  std::vector<std::string> files, dirs;
  if (!SameFolder(now.location, installDir_) &&
      tessar::sys::ListDirectory(installDir_, false, &files, &dirs) && files.empty() &&
      dirs.empty()) {
    tessar::sys::RemovePath(installDir_);
  }
  return true;
}

void ClientInstaller::PassSwitchPoint(const char* point) {
  if (observer_) observer_->OnSwitchPoint(point);
}

}  // namespace halcyte
