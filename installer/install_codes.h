// Stage and error codes of the two installers and the progress snapshots
// their owners poll (GetProgress). Codes are part of the product's surface:
// the simple and game-only modes show the error number, the install dialog
// maps stages to its texts. Never renumber.
#pragma once

#include <cstdint>

namespace halcyte {

// ClientInstaller stages: the value of stage while a step runs.
enum ClientStage : int32_t {
  kClientNotStarted = 0,
  kClientRegistering = 1,  // Uninstall entry
  kClientSpec = 2,         // fetching and reading spec.json, work list
  kClientDownloading = 3,  // deltas
  kClientRebuilding = 4,   // files from their deltas
  kClientDeploying = 5,    // launcher, uninstaller copy, shortcuts
  kClientFinishing = 6,    // completing the registration
  kClientDone = 7,
};

enum ClientError : int32_t {
  kClientOk = 0,
  kClientSpecNotFetched = 1,
  kClientSpecInvalid = 2,
  kClientNoNilDelta = 3,
  kClientDownloadFailed = 4,
  kClientRebuildFailed = 5,
  kClientCopyFailed = 6,  // launcher or uninstaller copy
  kClientKeyFailed = 7,   // Uninstall key not opened for reading and writing
  // The install folder breaks the folder rules, is a link or lies below one,
  // or the working folder cannot be used.
  kClientFolderRefused = 8,
};

// GameInstaller stages.
enum GameStage : int32_t {
  kGameNotStarted = 0,
  kGameLibrary = 1,     // library folder, work list
  kGameCatalogues = 2,  // apps.json and deps.json
  kGameRebuilding = 3,
  kGameDone = 4,
};

enum GameError : int32_t {
  kGameOk = 0,
  kGameInfoInvalid = 1,  // gameinfo.json unreadable or invalid (set by Init)
  kGameNoNilDelta = 2,
  kGameRebuildFailed = 3,
  kGameKeyFailed = 5,  // product key or LibraryPath
  // The library folder is a link or lies below one, or the working folder
  // cannot be used.
  kGameFolderRefused = 6,
};

struct ClientProgress {
  int32_t stage = 0;
  int32_t error = 0;
  uint64_t downloaded = 0;     // bytes of the deltas fetched so far
  uint64_t downloadTotal = 0;  // sum of the delta sizes
  uint64_t written = 0;        // bytes of the files rebuilt so far
  uint64_t writeTotal = 0;     // sum of the file sizes
};

struct GameProgress {
  int32_t stage = 0;
  int32_t error = 0;
  uint64_t written = 0;
  uint64_t writeTotal = 0;
};

}  // namespace halcyte
