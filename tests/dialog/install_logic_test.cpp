// The install dialog's pure rules: path line, poll outcomes,
// centred rows.
#include "dialog/install_logic.h"

#include <gtest/gtest.h>

#include <string>

namespace halcyte {
namespace {

// 10 px per character: easy to reason about widths.
int TenPerChar(const std::wstring& s) { return static_cast<int>(s.size()) * 10; }

// The prefixed text is shown whole while it measures at most 285 px; 24 characters plus the
// 4-character prefix measure 280.
TEST(PathText, FitsUncutUpTo285) {
  // "安装至 " is 4 characters: 40 px; 24 more characters give exactly 280.
  std::wstring folder(24, L'a');
  EXPECT_EQ(FitPathText(folder, TenPerChar), L"安装至 " + folder);
  // 285 exactly is still uncut.
  auto measure = [](const std::wstring& s) { return s.size() == 29 ? 285 : int(s.size()) * 10; };
  // Twenty-five characters make 29 in all, and the custom measure reports exactly 285 for that
  // length, so the boundary itself stays uncut.
  std::wstring folder25(25, L'b');
  EXPECT_EQ(FitPathText(folder25, measure), L"安装至 " + folder25);
}

TEST(PathText, LongFolderCutTo275PlusEllipsis) {
  std::wstring folder(40, L'c');  // 440 px in all
  // The prefixed text is 44 characters and 440 px, far over the limit.
  std::wstring shown = FitPathText(folder, TenPerChar);
  // 27 characters measure 270 <= 275, 28 would measure 280.
  EXPECT_EQ(shown, (L"安装至 " + folder).substr(0, 27) + L"...");
  // One pixel over the limit already cuts.
  auto measure = [](const std::wstring& s) { return s.size() == 29 ? 286 : int(s.size()) * 10; };
  // Only the full text of 29 characters measures 286; shorter prefixes keep 10 px each, so the cut
  // again lands at 27 characters.
  std::wstring folder25(25, L'd');
  EXPECT_EQ(FitPathText(folder25, measure), (L"安装至 " + folder25).substr(0, 27) + L"...");
}

// Fractions are floored, not rounded: 0.899999 shows 89%, and 1.0 reaches 100%.
TEST(PercentTextTest, FloorsAndFormats) {
  EXPECT_EQ(PercentText(L"正在安装客户端：", 0.0), L"正在安装客户端：0%");
  EXPECT_EQ(PercentText(L"正在安装客户端：", 0.899999), L"正在安装客户端：89%");
  EXPECT_EQ(PercentText(L"正在安装客户端：", 1.0), L"正在安装客户端：100%");
}

// barValue is compared after ProgressValue, which scales a fraction of 1.0 to 10000.
struct ClientCase {
  ClientProgress snap;
  bool hasGame;
  int mode;
  int barValue;           // -1: failed poll
  const wchar_t* status;  // nullptr: unchanged
};

// In these rows, a first field of 3 moves the bar from 0 toward 9000 by the third field over the
// fourth (50 of 100 gives 4500). A first field of 4 adds the fifth over the sixth on top of 9000
// (20 of 40 gives 9500). A nonzero second field fails whatever the stage.
TEST(ClientPoll, Table) {
  const ClientCase cases[] = {
      {{1, 0, 0, 0, 0, 0}, false, kModeInstallingClient, 0, nullptr},
      {{2, 0, 0, 0, 0, 0}, false, kModeInstallingClient, 0, nullptr},
      {{3, 0, 0, 100, 0, 50}, false, kModeInstallingClient, 0, L"正在安装客户端：0%"},
      {{3, 0, 50, 100, 0, 50}, false, kModeInstallingClient, 4500, L"正在安装客户端：45%"},
      {{3, 0, 100, 100, 0, 50}, false, kModeInstallingClient, 9000, L"正在安装客户端：90%"},
      // A phase with nothing to transfer shows its start.
      {{3, 0, 0, 0, 0, 0}, false, kModeInstallingClient, 0, L"正在安装客户端：0%"},
      {{4, 0, 100, 100, 0, 40}, false, kModeInstallingClient, 9000, L"正在安装客户端：90%"},
      {{4, 0, 100, 100, 20, 40}, false, kModeInstallingClient, 9500, L"正在安装客户端：95%"},
      {{5, 0, 0, 0, 0, 0}, false, kModeInstallingClient, 10000, L"正在安装客户端：100%"},
      {{6, 0, 0, 0, 0, 0}, false, kModeInstallingClient, 10000, L"正在安装客户端：100%"},
      {{7, 0, 0, 0, 0, 0}, false, kModeFinished, 10000, L"客户端安装完成！"},
      {{7, 0, 0, 0, 0, 0}, true, kModeInstallingGame, 10000, L"客户端安装完成！"},
      {{3, 4, 50, 100, 0, 0}, false, kModeClientFailed, -1, nullptr},
      {{7, 1, 0, 0, 0, 0}, true, kModeClientFailed, -1, nullptr},
  };
  int row = 0;
  for (const ClientCase& c : cases) {
    PollOutcome o = EvaluateClientPoll(c.snap, c.hasGame);
    // The row index appears in any failure message, so a failing row can be found.
    SCOPED_TRACE(row++);
    EXPECT_EQ(o.mode, c.mode);
    EXPECT_EQ(o.failed, c.barValue < 0);
    if (c.barValue >= 0) {
      EXPECT_EQ(ProgressValue(o.fraction), c.barValue);
    }
    // A null status means the outcome must not ask to change the status line.
    EXPECT_EQ(o.setStatus, c.status != nullptr);
    if (c.status) {
      EXPECT_EQ(o.status, c.status);
    }
    // Starting the game depends on hasGame: the same finished client snapshot gives kModeFinished
    // without a game and kModeInstallingGame with one.
    EXPECT_EQ(o.startGame, c.mode == kModeInstallingGame);
    EXPECT_EQ(o.finished, c.mode == kModeFinished);
  }
}

TEST(GamePoll, StagesAndName) {
  PollOutcome o = EvaluateGamePoll({1, 0, 0, 0}, L"星海");
  EXPECT_EQ(o.mode, kModeInstallingGame);
  EXPECT_FALSE(o.setStatus);
  EXPECT_EQ(ProgressValue(o.fraction), 0);

  // Done 1 of 4 gives 25% and a bar of 2500; the game's name is wrapped in 《》 inside the status.
  o = EvaluateGamePoll({3, 0, 1, 4}, L"星海");
  EXPECT_EQ(o.status, L"正在安装《星海》：25%");
  EXPECT_EQ(ProgressValue(o.fraction), 2500);

  o = EvaluateGamePoll({4, 0, 4, 4}, L"星海");
  EXPECT_EQ(o.mode, kModeFinished);
  EXPECT_TRUE(o.finished);
  EXPECT_EQ(o.status, L"《星海》安装完成！");
  EXPECT_EQ(ProgressValue(o.fraction), 10000);

  // A nonzero second field fails the game poll even mid-stage, and failure is never also finished.
  o = EvaluateGamePoll({3, 3, 1, 4}, L"星海");
  EXPECT_EQ(o.mode, kModeGameFailed);
  EXPECT_TRUE(o.failed);
  EXPECT_FALSE(o.finished);
}

TEST(CentredRow, AgreementLayout) {
  // X = (445 - W1 - W2) / 2 rounded down.
  TextLinkRow r = CentreTextLinkRow(130, 49);
  // For widths 130 and 49: (445 − 130 − 49) / 2 = 133.
  EXPECT_EQ(r.textX, 133);
  // Each reported width is the measured width plus 5: 130 becomes 135 and 49 becomes 54. The link
  // starts after the text's unpadded width plus that 5.
  EXPECT_EQ(r.textWidth, 135);
  EXPECT_EQ(r.linkX, 133 + 130 + 5);
  EXPECT_EQ(r.linkWidth, 54);
}

}  // namespace
}  // namespace halcyte
