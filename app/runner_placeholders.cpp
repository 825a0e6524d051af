// Placeholder runners so that the executable links and its entry can be
// run while the modes are being built. The uninstall, simple and game-only
// runners and the full mode replace these definitions (and this file is
// removed then).
//
// Each placeholder shows which mode was selected in a message box and
// returns kModeNotBuilt (5), a code no real runner returns.

#include <windows.h>

#include "app/runners.h"

namespace halcyte {

namespace {

constexpr int kModeNotBuilt = 5;

int NotBuilt(const wchar_t* mode) {
  MessageBoxW(nullptr, mode, L"Mode not built", MB_OK | MB_ICONWARNING);
  return kModeNotBuilt;
}

}  // namespace

int RunFull() { return NotBuilt(L"full"); }

}  // namespace halcyte
