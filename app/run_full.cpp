// The full mode: the install dialog over the client installer and, when a
// game package lies beside the executable, the game installer; afterwards
// the client installation is taken back when the user gave up on it (an
// earlier installation is kept as it was).

#include <windows.h>

#include "app/runners.h"
#include "shell/product.h"
#include "dialog/install_dialog.h"
#include "installer/client_installer.h"
#include "installer/game_installer.h"
#include "installer/uninstaller.h"

namespace halcyte {

int RunFull() {
  GameInstaller game;
  const bool gamePresent = game.Init();
  if (gamePresent && game.error() != 0) {
    MessageBoxW(nullptr, L"游戏安装包描述文件解析失败", kNoticeTitle, MB_OK | MB_ICONINFORMATION);
    return kExitBadGameInfo;
  }

  ClientInstaller client;
  if (!client.Init()) {
    MessageBoxW(nullptr, L"Install Init Failed", L"Error", MB_OK | MB_ICONERROR);
    return kExitNoInstaller;
  }

  int result = 0;
  {
    InstallDialog dialog;
    if (dialog.Create(&client, gamePresent ? &game : nullptr)) result = dialog.ShowModal();
    // Whatever the dialog did, the client's worker ends here (it may still
    // be downloading when the user gave up).
    client.Stop();
  }

  if (result == 0 || gamePresent) return kExitDone;

  // Given up without a game package: an earlier installation stays as it
  // was and only what this run made goes; a first installation is taken
  // back whole.
  if (!client.DiscardUnfinished()) {
    Uninstaller uninstaller;
    uninstaller.Run(client.spec().version);
  }
  return kExitRemoved;
}

}  // namespace halcyte
