// GameInstaller: installs a game package that lies beside the installer
// executable (gameinfo.json and its "nil" deltas) into the game library, on
// its own worker, in three steps:
//   1 library folder (LibraryPath), work list   stage 1, errors 5, 6 and 2
//   2 catalogues apps.json, deps.json           stage 2, never fails
//   3 rebuild the files into <library>\temp     stage 3, error 3
// then stage 4 (done). Error 1 (gameinfo.json unreadable or invalid) is set
// by Init, before the worker runs; such an installer is not started by the
// modes, and should its worker run anyway, step 1 fails with error 1 again
// before it touches the registry or the disk. Retry and abort as in
// Installer. In a build with signing keys gameinfo.json must come with
// gameinfo.json.sig beside it, verified by one of the keys (error 1
// otherwise).
//
// Owned by a mode runner or the full mode, by value; the destructor stops
// and joins the worker. The product key stays open from step 1 to the
// installer's end.
#pragma once

#include <string>

#include "download/http_caching.h"
#include "installer/install_codes.h"
#include "installer/installer.h"
#include "installer/package_signature.h"
#include "platform/sys/scoped_handle.h"

namespace halcyte {

class GameInstaller : public Installer, public tessweb::HttpCaching::Callback {
 public:
  GameInstaller();
  ~GameInstaller() override;

  // Looks for gameinfo.json in the running executable's folder. False when
  // there is none (a folder of that name does not count) or the lock or the
  // worker cannot be made. True otherwise, with error 1 already set when the
  // description did not parse.
  bool Init();
  // The same for a package in another folder (tests, tools).
  bool Init(const std::string& packageDir, const char* serverBase);

  // stage 1, lets the worker run.
  void Start();

  // Installer::Stop, then lets the held folders go.
  void Stop() override;

  void GetProgress(GameProgress* progress);

  bool OnProgress(const tessweb::HttpCaching::Progress* progress) override;
  using Installer::OnProgress;

  // Display name put in place of APP_NAME; "NO_NAME" once parsed.
  const std::wstring& gameName() const { return gameName_; }
  const std::string& packageDir() const { return packageDir_; }
  const std::string& libraryPath() const { return libraryPath_; }
  const std::string& stagingDir() const { return stagingDir_; }

 protected:
  StepTable Steps() const override;
  const char* LogName() const override { return "GameInstaller"; }
  const char* LogSource() const override { return "installer\\game_installer"; }

 private:
  bool ChooseLibrary();    // step 1
  bool FetchCatalogues();  // step 2
  bool Rebuild();          // step 3
  // True when a verified copy was stored (in the working folder).
  bool FetchSignedCatalogue(tessweb::HttpCaching* http, const char* name, const std::string& url,
                            const std::string& local);

  std::wstring gameName_;
  bool described_ = false;  // gameinfo.json parsed
  std::string packageDir_;
  std::string stagingDir_;
  std::string libraryPath_;
  std::string serverBase_;
  SigningKeys keys_;               // empty: gameinfo.json is not checked
  tessar::sys::ScopedRegKey key_;  // the product key
  tessar::sys::HeldFolder library_;  // held from step 1 to the end of step 3
};

// "X:\TollivoLibrary" on the fixed drive with the most free space.
std::string DefaultLibraryPath();

}  // namespace halcyte
