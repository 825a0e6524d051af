// Pure text and progress rules of the install dialog: the shortened path
// line, the progress fractions and status lines of one poll, and the centred
// text+link rows. No Windows headers, so the rules can
// be tested (and fuzzed) natively; the dialog applies the results to its views.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "installer/install_codes.h"

namespace halcyte {

// Dialog modes (see InstallDialog).
enum InstallMode : int32_t {
  kModeIdle = 0,
  kModeInstallingClient = 1,
  kModeInstallingGame = 2,
  kModeFinished = 3,
  kModeClientFailed = 4,
  kModeGameFailed = 5,
};

constexpr int kProgressRange = 10000;

// Width of a text in pixels with the dialog's measuring font (rounded).
using TextMeasure = std::function<int(const std::wstring&)>;

// "安装至 " + folder, cut to the longest prefix measuring at most 275 px plus
// "..." when the whole line measures more than 285 px.
std::wstring FitPathText(const std::wstring& folder, const TextMeasure& measure);

// prefix + floor(fraction * 100) + "%" (the "%s%d%%" line).
std::wstring PercentText(const wchar_t* prefix, double fraction);

// floor(fraction * 10000): the progress bar and taskbar value.
int ProgressValue(double fraction);

// What one poll of an installer's progress snapshot means for the dialog.
struct PollOutcome {
  int32_t mode = kModeIdle;  // mode after the poll
  bool failed = false;       // error code seen: show the failure line
  double fraction = 0;       // bar fraction (valid when !failed)
  bool setStatus = false;    // status line replaced by |status|
  std::wstring status;
  bool startGame = false;  // client done and a game installer waits
  bool finished = false;   // everything installed: show the launch button
};

// Mode 1 poll of the client installer's snapshot (installer/install_codes.h).
// A phase whose total is 0 counts as 0 % of that phase.
PollOutcome EvaluateClientPoll(const ClientProgress& s, bool hasGame);
// Mode 2 poll; |gameName| replaces APP_NAME in the lines (may be null).
PollOutcome EvaluateGamePoll(const GameProgress& s, const wchar_t* gameName);

// A text followed by a link, centred as one row in the 445 px wide area.
struct TextLinkRow {
  int textX = 0, textWidth = 0;
  int linkX = 0, linkWidth = 0;
};
TextLinkRow CentreTextLinkRow(int textMeasured, int linkMeasured);

}  // namespace halcyte
