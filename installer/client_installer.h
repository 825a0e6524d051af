// ClientInstaller: installs the game-manager client from the package server
// into an install folder, on its own worker, in seven steps:
//   1 install and working folders checked       stage 1, error 8
//     Uninstall entry (empty UninstallString)   stage 1, error 7
//     -- only when no complete installation is registered: an earlier one
//        stays registered, untouched, until the switch-over in steps 6-7
//   2 fetch and parse spec.json                 stage 2, errors 1 and 2
//     (a build with signing keys also fetches spec.json.sig and accepts
//     only a description one of its keys verifies: error 2 otherwise)
//   3 work list                                 stage 2, error 3
//   4 download the deltas into the working folder stage 3, error 4
//     (each file is handed to the rebuild threads as soon as its delta
//     is complete; a failed rebuild ends the downloads, its error is 5)
//   5 rebuild the files there (those not yet rebuilt; waits for every
//     one), move them into <version>\ (or into the staging folder when
//     <version>\ is the one in use)               stage 4, error 5
//   6 switch-over, part one: uninstaller copy, staged files into the
//     version folder, launcher, shortcuts       stage 5, errors 6 and 5
//   7 switch-over, part two: registration, open to everyone, then the
//     earlier uninstaller copies and version folders removed  stage 6
// then stage 7 (done). Retry and abort as in Installer. The order of the
// switch-over, and why a kill anywhere leaves a complete, registered
// installation, is in docs/updates.md.
//
// Layout left behind: installDir\<version>\<file key>..., installDir\tollivo.exe
// (copy of the package's halcyte_shell.exe), the uninstaller copy
// <Windows>\ClientInstaller\{guid}\installer.exe (the running executable), the
// desktop and Start menu shortcuts, and the Uninstall entry.
//
// Owned by a mode runner or the full mode, by value, for the whole run; the
// destructor stops and joins the worker.
#pragma once

#include <cstdint>
#include <string>

#include "download/http_caching.h"
#include "shell/product.h"
#include "installer/install_codes.h"
#include "installer/installer.h"
#include "installer/package_signature.h"
#include "platform/sys/no_follow.h"
#include "platform/sys/scoped_handle.h"

namespace halcyte {

// What the Uninstall entry says about the installation in place.
struct InstalledState {
  bool complete = false;      // UninstallString is not empty: a finished installation
  std::string location;       // InstallLocation
  PackageVersion version = 0; // DisplayVersion (0 when missing)
  std::string uninstaller;    // the program path of UninstallString
};

// Told of each point of the switch-over as it is passed (tests kill the
// process there); nothing is told when none is set.
class SwitchObserver {
 public:
  virtual void OnSwitchPoint(const char* point) = 0;
};

class ClientInstaller : public Installer, public tessweb::HttpCaching::Callback {
 public:
  ClientInstaller();
  ~ClientInstaller() override;

  // Creates the lock, builds the package URLs from the product's package
  // server, reads the build's signing keys and creates the suspended
  // worker. False when it cannot work.
  bool Init();
  // The same against another server base URL (tests, tools).
  bool Init(const char* serverBase);

  // Stores the paths (a fresh uninstaller folder per call), sets stage 1 and
  // lets the worker run.
  void Start(const std::string& installDir);

  // Installer::Stop, then lets the folders go and removes the download
  // folder (the working folder).
  void Stop() override;

  void GetProgress(ClientProgress* progress);

  // The installation the Uninstall entry names now.
  static InstalledState ReadInstalledState();

  // After Stop, for a run that was given up or failed. When a complete
  // installation is registered (an earlier one, which this run left as it
  // was, or this run's own once it got that far), removes what this run
  // made that no installation uses (its uninstaller copy, a version folder
  // or staging folder nobody names) and returns true. Otherwise changes
  // nothing and returns false: a first installation is taken back by the
  // uninstaller, or left for the next run.
  bool DiscardUnfinished();

  // Tests only: told of each switch-over point. Not owned.
  void SetSwitchObserver(SwitchObserver* observer) { observer_ = observer; }

  // Fetch progress: keeps going unless the installer is being stopped.
  bool OnProgress(const tessweb::HttpCaching::Progress* progress) override;
  using Installer::OnProgress;

  const std::string& installDir() const { return installDir_; }
  const std::string& versionDir() const { return versionDir_; }
  const std::string& uninstallerPath() const { return uninstallerPath_; }
  const std::string& packageUrl() const { return packageUrl_; }
  const std::string& specUrl() const { return specUrl_; }

 protected:
  StepTable Steps() const override;
  const char* LogName() const override { return "ClientInstaller"; }
  const char* LogSource() const override { return "installer\\client_installer"; }
  void ResetOwnCounters() override;
  // Hands the delta's file to the rebuild threads.
  void DeltaDownloaded(const InstallItem& item) override;

 private:
  bool Register();            // step 1
  bool FetchSpec();           // step 2
  bool BuildWorkList();       // step 3
  bool DownloadAll();         // step 4
  bool Rebuild();             // step 5
  bool Deploy();              // step 6
  bool FinishRegistration();  // step 7
  // Step 1's first part: the install folder follows the folder rules, is no
  // link and lies below none (made and held), and the working folder can be
  // used. False after one warning line.
  bool CheckFolders();
  // Step 6: the launcher copied into the install folder without following
  // a link there; three attempts. False after one warning line.
  bool CopyLauncher();
  // True when versionDir exists and an installation uses it: the registered
  // one (same folder and version) or the launcher in the install folder.
  bool VersionFolderInUse() const;
  // Step 6, same version only: each staged file moved over its name in the
  // version folder (one rename each), then the staging folder removed.
  bool MoveStagedFiles();
  // Step 7: every uninstaller copy of ours but this run's, every version
  // folder of ours but this run's, and what staging left.
  void RemoveEarlierPieces();
  void PassSwitchPoint(const char* point);
  // DisplayName, Publisher, URLInfoAbout, DisplayIcon and InstallLocation.
  void WriteEntry();
  // Step 2 in a build with signing keys: fetches the signature afresh and
  // loads the description only when a key verifies it. Logs why not.
  bool FetchSignedSpec(tessweb::HttpCaching* http);
  PackageVersion InstalledVersion();
  // Step 1, before the entry changes: installedVersionDir_ from the entry
  // of a complete installation.
  void ReadInstalledVersion();
  // Removes the local spec.json and its signature, so that the next pass
  // fetches both again instead of trusting a copy that failed.
  void DiscardLocalSpec();
  // Kept deltas belong to the specification document named by the download
  // folder's key file (its SHA-256). True when the key names this document;
  // otherwise every delta in the folder is removed before the key is written
  // anew, and false (nothing there may be reused). `emptied` tells whether
  // every file went, so that no leftover can lie beside a new delta.
  bool KeepDeltasFor(const std::string& key, bool* emptied);
  std::string ReadDeltasKey() const;
  // True when an earlier, interrupted run left the item's delta whole.
  static bool IsDownloaded(const InstallItem& item);

  uint64_t currentDownloaded_ = 0;
  uint64_t doneDownloaded_ = 0;
  std::string installDir_;
  std::string installedVersionDir_;  // empty: no complete installation found
  std::string versionDir_;
  std::string shellPath_;
  std::string downloadDir_;
  std::string localSpecPath_;
  std::string specDigest_;  // SHA-256 of the spec.json in use
  std::string packageUrl_;
  std::string specUrl_;
  std::string signatureUrl_;
  std::string localSignaturePath_;
  SigningKeys keys_;  // empty: descriptions are not checked
  std::string uninstallerPath_;
  InstalledState installed_;  // read at the start of step 1
  std::string stagingDir_;    // set by step 3 when the version folder is in use
  bool foldersChecked_ = false;  // step 1 checked installDir (canonical from then on)
  SwitchObserver* observer_ = nullptr;
  tessar::sys::ScopedRegKey key_;  // the Uninstall key, steps 1 to 7
  tessar::sys::HeldFolder installFolder_;  // held from step 1 to step 7
};

}  // namespace halcyte
