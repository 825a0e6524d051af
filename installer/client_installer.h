// ClientInstaller: installs the game-manager client from the package server
// into an install folder, on its own worker, in seven steps:
//   1 install and working folders checked       stage 1, error 8
//     Uninstall entry (empty UninstallString)   stage 1, error 7
//   2 fetch and parse spec.json                 stage 2, errors 1 and 2
//     (a build with signing keys also fetches spec.json.sig and accepts
//     only a description one of its keys verifies: error 2 otherwise)
//   3 work list                                 stage 2, error 3
//   4 download the deltas into the working folder stage 3, error 4
//     (each file is handed to the rebuild threads as soon as its delta
//     is complete; a failed rebuild ends the downloads, its error is 5)
//   5 rebuild the files there, move them into <version>\  stage 4, error 5
//     (the files not yet rebuilt; waits for every one)
//   6 launcher, uninstaller copy, shortcuts     stage 5, error 6
//   7 finish the registration, open to everyone stage 6
// then stage 7 (done). Retry and abort as in Installer.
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
  // Step 2 in a build with signing keys: fetches the signature afresh and
  // loads the description only when a key verifies it. Logs why not.
  bool FetchSignedSpec(tessweb::HttpCaching* http);
  PackageVersion InstalledVersion();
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
  tessar::sys::ScopedRegKey key_;  // the Uninstall key, steps 1 to 7
  tessar::sys::HeldFolder installFolder_;  // held from step 1 to step 7
};

}  // namespace halcyte
