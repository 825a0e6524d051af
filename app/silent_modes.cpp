// The unattended modes, for administrators who deploy without a person at
// the machine: "-silent" and "-silent <folder>" install the client (then a
// game package lying beside the executable), "-uninstall -silent" removes
// the client without asking. Nothing is shown and nothing waits for a
// person; progress and the outcome go to the log. Exit codes:
//   install:   0 done, 3 any error (the installers log their stage and error)
//   uninstall: 0 removed, -2 files in use (those of -uninstall)
// A failed first install is left as it stands, as in the simple mode; a
// failed update leaves the earlier installation as it was.
#include <string>

#include "app/command_tail.h"
#include "app/installer_wait.h"
#include "app/runners.h"
#include "installer/install_folder.h"
#include "dialog/install_logic.h"
#include "installer/client_installer.h"
#include "installer/game_installer.h"
#include "installer/uninstaller.h"
#include "platform/sys/file_ops.h"
#include "platform/sys/log.h"
#include "platform/utils/text.h"

namespace halcyte {

namespace {

// One line per stage and per tenth of the way: enough to follow a run in
// the log without a line every poll.
class ProgressLog {
 public:
  explicit ProgressLog(const char* what) : what_(what) {}

  void Report(int32_t stage, double fraction) {
    int tenth = static_cast<int>(fraction * 10);
    if (stage == stage_ && tenth == tenth_) return;
    stage_ = stage;
    tenth_ = tenth;
    TLOG_INFO << "Silent " << what_ << " stage " << stage << ", "
              << static_cast<int>(fraction * 100) << "%";
  }

 private:
  const char* what_;
  int32_t stage_ = -1;
  int tenth_ = -1;
};

// WaitForInstaller with a log line per stage and tenth of the way;
// `fraction` turns a progress snapshot into the share done.
template <typename Progress, typename T, typename Fraction>
int32_t WaitFor(T& installer, int32_t doneStage, const char* what, Fraction fraction) {
  ProgressLog log(what);
  return WaitForInstaller(installer, doneStage, [&] {
    Progress p;
    installer.GetProgress(&p);
    log.Report(p.stage, fraction(p));
  });
}

}  // namespace

int RunSilentInstall(const Command& command) {
  // The default folder is checked too: an empty registered location makes
  // it relative.
  const std::string given = command.mode == Mode::kSilentFolder
                                ? command.folder
                                : tessar::utils::WideToUtf8(DefaultInstallFolder());
  std::string folder;
  if (!CheckInstallFolder(given, &folder)) {
    TLOG_WARNING << "Silent install: unusable folder \"" << tessar::sys::AsciiLogText(given)
                 << "\"";
    return kExitInstallError;
  }
  // Made (or refused, when it is a link or lies below one) by the client
  // installer's first step, which holds it while it works.
  TLOG_INFO << "Silent install into \"" << tessar::sys::AsciiLogText(folder) << "\"";

  GameInstaller game;
  const bool gamePresent = game.Init();
  if (gamePresent && game.error() != 0) {
    TLOG_WARNING << "Silent install: the game package's description does not parse";
    return kExitInstallError;
  }
  ClientInstaller client;
  if (!client.Init()) {
    TLOG_WARNING << "Silent install: the client installer cannot start";
    return kExitInstallError;
  }
  client.Start(folder);
  int32_t error = WaitFor<ClientProgress>(
      client, kClientDone, "client",
      [](const ClientProgress& p) { return EvaluateClientPoll(p, false).fraction; });
  if (error != 0) {
    TLOG_WARNING << "Silent install failed: client stage " << client.stage() << ", error " << error;
    // An earlier installation stays as it was; what this run made for it goes.
    client.Stop();
    client.DiscardUnfinished();
    return kExitInstallError;
  }
  TLOG_INFO << "Silent install: client done";
  if (gamePresent) {
    game.Start();
    error = WaitFor<GameProgress>(game, kGameDone, "game", [](const GameProgress& p) {
      return EvaluateGamePoll(p, nullptr).fraction;
    });
    if (error != 0) {
      TLOG_WARNING << "Silent install failed: game stage " << game.stage() << ", error " << error;
      return kExitInstallError;
    }
    TLOG_INFO << "Silent install: game done";
  }
  TLOG_INFO << "Silent install done";
  return kExitDone;
}

int RunSilentUninstall() {
  Uninstaller uninstaller;
  PackageVersion none = 0;
  if (uninstaller.Run(none)) {
    TLOG_INFO << "Silent uninstall done";
    return kExitDone;
  }
  TLOG_WARNING << "Silent uninstall: files in use";
  return kExitFilesInUse;
}

}  // namespace halcyte
