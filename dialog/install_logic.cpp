/*
 * Implements the dialog's rules without touching any view. FitPathText shortens the path line by
 * measuring it again and again. The Evaluate*Poll functions turn an installer snapshot into a
 * PollOutcome that holds the next mode, the bar fraction and the status line. CentreTextLinkRow
 * places a text and its link as one centred row. For the client, downloading fills 0 to 90 % of
 * the bar and rebuilding fills 90 to 100 %, while the game has a single phase.
 */
#include "dialog/install_logic.h"

#include <cmath>
#include <cstdio>

#include "shell/text_helpers.h"
#include "shell/product.h"
#include "dialog/install_texts.h"

namespace halcyte {
namespace {

constexpr int kPathLineMax = 285;
constexpr int kPathLineCut = 275;
constexpr int kRowArea = 445;

double Ratio(uint64_t part, uint64_t total) {
  return total == 0 ? 0.0 : double(part) / double(total);
}

// Rounds toward negative infinity, so a row wider than 445 px starts left of 0; for example -5
// gives -3, not -2.
int FloorDiv2(int v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); }

}  // namespace

std::wstring FitPathText(const std::wstring& folder, const TextMeasure& measure) {
  std::wstring line = std::wstring(texts::kInstallTo) + folder;
  if (measure(line) <= kPathLineMax) return line;
  size_t n = line.size();
  // Drops one character at a time from the end until the prefix measures at most 275 px, which
  // leaves room for the "..."; if n reaches 0 the result is just "...".
  while (n > 0) {
    --n;
    if (measure(line.substr(0, n)) <= kPathLineCut) break;
  }
  return line.substr(0, n) + L"...";
}

std::wstring PercentText(const wchar_t* prefix, double fraction) {
  wchar_t buf[512];
  std::swprintf(buf, sizeof(buf) / sizeof(buf[0]), L"%ls%d%%", prefix,
                static_cast<int>(std::floor(fraction * 100)));
  return buf;
}

int ProgressValue(double fraction) {
  return static_cast<int>(std::floor(fraction * kProgressRange));
}

PollOutcome EvaluateClientPoll(const ClientProgress& s, bool hasGame) {
  PollOutcome o;
  o.mode = kModeInstallingClient;
  if (s.error != 0) {
    o.mode = kModeClientFailed;
    o.failed = true;
    return o;
  }
  switch (s.stage) {
    case kClientDownloading:
      // For example, 45 of 100 bytes downloaded gives 0.405, and a rebuild that is half done gives
      // 0.95.
      o.fraction = 0.9 * Ratio(s.downloaded, s.downloadTotal);
      break;
    case kClientRebuilding:
      o.fraction = 0.9 + 0.1 * Ratio(s.written, s.writeTotal);
      break;
    case kClientDeploying:
    case kClientFinishing:
      o.fraction = 1;
      break;
    case kClientDone:
      o.fraction = 1;
      o.setStatus = true;
      o.status = texts::kClientDone;
      if (hasGame) {
        o.mode = kModeInstallingGame;
        o.startGame = true;
      } else {
        o.mode = kModeFinished;
        o.finished = true;
      }
      return o;
    // An unknown stage keeps the bar at 0 and leaves setStatus false, so the status line keeps its
    // previous text.
    default:
      o.fraction = 0;
      return o;
  }
  o.setStatus = true;
  o.status = PercentText(texts::kClientProgress, o.fraction);
  return o;
}

PollOutcome EvaluateGamePoll(const GameProgress& s, const wchar_t* gameName) {
  PollOutcome o;
  o.mode = kModeInstallingGame;
  if (s.error != 0) {
    o.mode = kModeGameFailed;
    o.failed = true;
    return o;
  }
  // Any other game stage returns fraction 0 with no status change and stays in mode 2.
  if (s.stage == kGameRebuilding) {
    o.fraction = Ratio(s.written, s.writeTotal);
    o.setStatus = true;
    o.status = PercentText(texts::kGameProgress, o.fraction);
    ReplaceAppName(o.status, gameName);
  } else if (s.stage == kGameDone) {
    o.fraction = 1;
    o.setStatus = true;
    o.status = texts::kGameDone;
    ReplaceAppName(o.status, gameName);
    o.mode = kModeFinished;
    o.finished = true;
  }
  return o;
}

TextLinkRow CentreTextLinkRow(int textMeasured, int linkMeasured) {
  TextLinkRow r;
  r.textX = FloorDiv2(kRowArea - textMeasured - linkMeasured);
  r.textWidth = textMeasured + 5;
  r.linkX = r.textX + textMeasured + 5;
  r.linkWidth = linkMeasured + 5;
  return r;
}

}  // namespace halcyte
