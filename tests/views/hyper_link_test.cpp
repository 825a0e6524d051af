// HyperLink: line breaking, link ranges and ids, hover, press and click
// routing, disabled look.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tests/views/recording_views.h"
#include "views/hyper_link.h"

namespace halcyte {
namespace ui {
namespace {

using tessar::sys::kMouseDown;
using tessar::sys::kMouseEnter;
using tessar::sys::kMouseLeft;
using tessar::sys::kMouseMove;
using tessar::sys::kMouseUp;
using testing::EventLog;
using testing::Mouse;
using testing::Place;
using testing::RecordingHost;

// Fixes the face so the widths measured in tests are the ones the layout measures.
ArvTextStyle TahomaStyle() {
  ArvTextStyle style;
  style.SetFaceName("Tahoma");
  return style;
}

// Width of s with the link's own paint, truncated, so a rectangle this wide just holds the text.
int TruncWidth(const std::wstring& s) {
  return static_cast<int>(TahomaStyle().MakePaint().MeasureText(s.data(), s.size()));
}

class LayoutTest : public ::testing::Test {
 protected:
  void Lay(const std::wstring& text, int rectWidth) {
    link.style = TahomaStyle();
    link.SetSize(rectWidth + 20, 60);
    link.textRect = IRect::MakeLTRB(0, 0, rectWidth, 60);
    link.SetText(text.c_str());
  }
  HyperLink link;
};

// Line indices are inclusive: all eight characters fit as 0..7. One pixel less sends character 7
// to a second line, which is also a second, lower run.
TEST_F(LayoutTest, TextExactlyAsWideAsTheRectangleStaysOnOneLine) {
  const std::wstring s = L"abcdefgh";
  int w = TruncWidth(s);
  Lay(s, w);
  ASSERT_EQ(1, link.line_count());
  EXPECT_EQ(0, link.lines()[0].first);
  EXPECT_EQ(7, link.lines()[0].last);

  Lay(s, w - 1);  // one pixel short: the last character wraps
  ASSERT_EQ(2, link.line_count());
  EXPECT_EQ(6, link.lines()[0].last);
  EXPECT_EQ(7, link.lines()[1].first);
  EXPECT_EQ(7, link.lines()[1].last);
  ASSERT_EQ(2u, link.runs().size());
  EXPECT_LT(link.runs()[0].top, link.runs()[1].top);
}

TEST_F(LayoutTest, NewlinesEndLinesAndATrailingOneAddsNothing) {
  Lay(L"ab\ncd\n", 200);
  ASSERT_EQ(2, link.line_count());
  EXPECT_EQ(0, link.lines()[0].first);
  EXPECT_EQ(1, link.lines()[0].last);
  EXPECT_EQ(3, link.lines()[1].first);
  EXPECT_EQ(4, link.lines()[1].last);
  Lay(L"", 200);
  EXPECT_EQ(0, link.line_count());
  EXPECT_TRUE(link.runs().empty());
  EXPECT_TRUE(link.bounds().IsEmpty());
}

// Two lines of height lh with 5 px between them take 2 * lh + 5, centred on y 30. bounds().top is
// runs[0].top rounded to nearest; hits need a point on a run, so y 0 and x -1 miss.
TEST_F(LayoutTest, LinesAreCentredVerticallyWithTheLineSpacing) {
  Lay(L"ab\ncd", 200);
  FontMetrics m;
  link.style.MakePaint().GetFontMetrics(&m);
  float lh = m.bottom - m.top;
  const auto& runs = link.runs();
  ASSERT_EQ(2u, runs.size());
  EXPECT_FLOAT_EQ(30 - (2 * lh + 5) / 2, runs[0].top);
  EXPECT_FLOAT_EQ(runs[0].top + lh + 5, runs[1].top);
  EXPECT_EQ(static_cast<int>(std::floor(runs[0].top + 0.5f)), link.bounds().top);
  EXPECT_TRUE(link.HitTestPoint(1, static_cast<int>(runs[0].top) + 2));
  EXPECT_FALSE(link.HitTestPoint(1, 0));
  EXPECT_FALSE(link.HitTestPoint(-1, static_cast<int>(runs[0].top) + 2));
}

// AddLink takes an inclusive range. Two links with the same target share one id and one targets
// entry, and each run's target indexes that list.
TEST_F(LayoutTest, WholeLineLinksShareAnIdAndTargets) {
  Lay(L"abc\ndef", 200);
  EXPECT_TRUE(link.AddLink(0, 2, "http://a"));
  EXPECT_TRUE(link.AddLink(4, 6, "http://a"));
  ASSERT_EQ(2u, link.runs().size());
  EXPECT_EQ(2, link.runs()[0].linkId);
  EXPECT_EQ(2, link.runs()[1].linkId);
  ASSERT_EQ(1u, link.targets().size());
  EXPECT_EQ("http://a", link.targets()[0]);
  EXPECT_EQ(0, link.runs()[1].target);
}

TEST_F(LayoutTest, SplittingLinksGetDistinctIds) {
  Lay(L"abc\ndef", 200);
  EXPECT_TRUE(link.AddLink(0, 0, nullptr));
  EXPECT_TRUE(link.AddLink(4, 6, "x"));
  const auto& runs = link.runs();
  ASSERT_EQ(3u, runs.size());
  EXPECT_EQ(2, runs[0].linkId);
  EXPECT_EQ(-1, runs[1].linkId);
  EXPECT_EQ(3, runs[2].linkId);
  ASSERT_EQ(2u, link.targets().size());
  EXPECT_EQ("", link.targets()[0]);
  // Pieces: the linked "a" and the plain "bc" share the line's top.
  EXPECT_FLOAT_EQ(runs[0].right, runs[1].left);
  EXPECT_FLOAT_EQ(runs[0].top, runs[1].top);
  EXPECT_FLOAT_EQ(runs[0].top + link.style.size, runs[0].bottom);
}

// With "abcd" as the width, the text breaks as "abcd" / "efgh". The link 2..5 crosses the break
// and becomes two pieces with one id, each keeping its line's edge; plain runs remain on both
// sides.
TEST_F(LayoutTest, ALinkAcrossTwoLinesIsSplitAtTheBreak) {
  const std::wstring s = L"abcdefgh";
  Lay(s, TruncWidth(L"abcd"));  // "abcd" / "efgh"
  ASSERT_EQ(2, link.line_count());
  HyperLink::Run first = link.runs()[0];
  HyperLink::Run second = link.runs()[1];
  EXPECT_TRUE(link.AddLink(2, 5, "x"));
  const auto& runs = link.runs();
  ASSERT_EQ(4u, runs.size());
  EXPECT_EQ(0, runs[0].first);
  EXPECT_EQ(1, runs[0].last);
  EXPECT_EQ(-1, runs[0].linkId);
  EXPECT_EQ(2, runs[1].first);
  EXPECT_EQ(3, runs[1].last);
  EXPECT_FLOAT_EQ(first.right, runs[1].right);
  EXPECT_EQ(4, runs[2].first);
  EXPECT_EQ(5, runs[2].last);
  EXPECT_FLOAT_EQ(second.left, runs[2].left);
  EXPECT_EQ(runs[1].linkId, runs[2].linkId);
  EXPECT_EQ(6, runs[3].first);
  EXPECT_EQ(-1, runs[3].linkId);
  EXPECT_FLOAT_EQ(second.right, runs[3].right);
}

// The text has seven characters (0..6), so 0..7 runs past the end. A range touching the existing
// 1..2 link is refused, and runs and targets stay as they were.
TEST_F(LayoutTest, BadRangesAreRejectedWithoutChange) {
  Lay(L"abc\ndef", 200);
  EXPECT_FALSE(link.AddLink(2, 1, "x"));
  EXPECT_FALSE(link.AddLink(0, 7, "x"));
  EXPECT_FALSE(link.AddLink(-1, 2, "x"));
  EXPECT_TRUE(link.AddLink(1, 2, "x"));
  size_t before = link.runs().size();
  EXPECT_FALSE(link.AddLink(0, 1, "y"));  // overlaps
  EXPECT_FALSE(link.AddLink(2, 5, "y"));
  EXPECT_EQ(before, link.runs().size());
  EXPECT_EQ(1u, link.targets().size());
}

// Binds the adapter to this object's members. Enter and Click log hovered_link() at the moment of
// the callback.
struct LinkOwner {
  explicit LinkOwner(EventLog* log) : log(log) {
    adapter.target = this;
    adapter.onLinkEnter = &LinkOwner::Enter;
    adapter.onLinkLeave = &LinkOwner::Leave;
    adapter.onLinkClick = &LinkOwner::Click;
  }
  void Enter(HyperLink* l, int, int) { log->Add("enter" + Id(l)); }
  void Leave(HyperLink*, int, int) { log->Add("leave"); }
  void Click(HyperLink* l, int, int) { log->Add("click" + Id(l)); }
  static std::string Id(HyperLink* l) { return std::to_string(l->hovered_link()); }
  EventLog* log;
  HyperLinkAdapter<LinkOwner> adapter;
};

// The link sits at (10, 10), 250 x 20. Links on "aaaa" (0..3) and "bbbb" (5..8) leave the space as
// a plain middle run, so the runs are link, space, link. Host drawing goes to drawLog, so log
// holds only link callbacks.
class LinkMouseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host.SetSize(300, 100);
    Place(&host, &link, 10, 10, 250, 20);
    link.style = TahomaStyle();
    link.listener = &owner.adapter;
    link.SetText(L"aaaa bbbb");
    ASSERT_TRUE(link.AddLink(0, 3, nullptr));  // id 1
    ASSERT_TRUE(link.AddLink(5, 8, nullptr));  // id 2
    Send(kMouseEnter, 0, 0);
  }
  // The centre of run |i| in window coordinates.
  void At(int i, int* x, int* y) {
    // Run coordinates are local to the link; adding its origin (10) gives window coordinates,
    // truncated.
    const HyperLink::Run& r = link.runs()[i];
    *x = 10 + static_cast<int>((r.left + r.right) / 2);
    *y = 10 + static_cast<int>((r.top + r.bottom) / 2);
  }
  void SendAtRun(int type, int i, int button = 0) {
    int x, y;
    At(i, &x, &y);
    Send(type, x, y, button);
  }
  void Send(int type, int x, int y, int button = 0) {
    MouseEvent e = Mouse(type, x, y, button);
    host.DispatchMouseEvent(e);
  }

  EventLog log;
  EventLog drawLog;
  LinkOwner owner{&log};
  RecordingHost host{&drawLog};
  HyperLink link;
};

// A second move on the same link notifies nothing. Moving between links gives leave then enter,
// and the plain space gives only a leave.
TEST_F(LinkMouseTest, HoveringSwitchesCursorAndNotifiesOnce) {
  ASSERT_EQ(3u, link.runs().size());
  EXPECT_EQ(1, link.runs()[0].linkId);
  EXPECT_EQ(2, link.runs()[2].linkId);
  SendAtRun(kMouseMove, 0);
  EXPECT_EQ(kArvCursorHand, link.GetCursor());
  SendAtRun(kMouseMove, 0);
  EXPECT_EQ("enter1", log.Joined());
  SendAtRun(kMouseMove, 2);
  EXPECT_EQ("enter1 leave enter2", log.Joined());
  SendAtRun(kMouseMove, 1);  // the plain space between them
  EXPECT_EQ("enter1 leave enter2 leave", log.Joined());
  EXPECT_EQ(kArvCursorArrow, link.GetCursor());
  EXPECT_EQ(-1, link.hovered_link());
}

// The press captures the link and records link 1, but the click names link 2, the one hovered at
// release.
TEST_F(LinkMouseTest, PressOnALinkAndReleaseOnAnotherClicks) {
  SendAtRun(kMouseMove, 0);
  SendAtRun(kMouseDown, 0, kMouseLeft);
  EXPECT_TRUE(link.link_pressed());
  EXPECT_EQ(&link, host.capture());
  EXPECT_EQ(1, link.pressed_link());
  SendAtRun(kMouseMove, 2);
  SendAtRun(kMouseUp, 2, kMouseLeft);
  EXPECT_EQ("enter1 leave enter2 click2", log.Joined());
  EXPECT_EQ(nullptr, host.capture());
  EXPECT_FALSE(link.link_pressed());
}

// (290, 90) lies past the view's right edge at 260; capture still delivers the release there, but
// it is on no link.
TEST_F(LinkMouseTest, ReleaseOutsideEveryLinkIsNoClick) {
  SendAtRun(kMouseMove, 0);
  SendAtRun(kMouseDown, 0, kMouseLeft);
  SendAtRun(kMouseMove, 1);
  SendAtRun(kMouseUp, 1, kMouseLeft);
  SendAtRun(kMouseMove, 0);
  SendAtRun(kMouseDown, 0, kMouseLeft);
  Send(kMouseMove, 290, 90);  // far outside the view, still captured
  Send(kMouseUp, 290, 90, kMouseLeft);
  EXPECT_EQ(std::string::npos, log.Joined().find("click"));
  // A press on plain text that is released on a link is no click either.
  SendAtRun(kMouseMove, 1);
  SendAtRun(kMouseDown, 1, kMouseLeft);
  SendAtRun(kMouseMove, 2);
  SendAtRun(kMouseUp, 2, kMouseLeft);
  EXPECT_EQ(std::string::npos, log.Joined().find("click"));
}

TEST_F(LinkMouseTest, PlainClickOnALinkClicks) {
  SendAtRun(kMouseMove, 2);
  SendAtRun(kMouseDown, 2, kMouseLeft);
  SendAtRun(kMouseUp, 2, kMouseLeft);
  EXPECT_EQ("enter2 click2", log.Joined());
}

// Disabled keeps the hover callback and hand cursor but sends no click.
TEST_F(LinkMouseTest, DisabledLinkHoversButNeverClicks) {
  link.SetEnabled(false);
  SendAtRun(kMouseMove, 0);
  EXPECT_EQ(kArvCursorHand, link.GetCursor());
  SendAtRun(kMouseDown, 0, kMouseLeft);
  SendAtRun(kMouseUp, 0, kMouseLeft);
  EXPECT_EQ("enter1", log.Joined());
}

// After a full click, moving out of the view clears both ids and restores the arrow.
TEST_F(LinkMouseTest, LeavingTheViewResetsEverything) {
  SendAtRun(kMouseMove, 0);
  SendAtRun(kMouseDown, 0, kMouseLeft);
  SendAtRun(kMouseUp, 0, kMouseLeft);
  SendAtRun(kMouseMove, 0);
  Send(kMouseMove, 290, 90);
  EXPECT_EQ(-1, link.hovered_link());
  EXPECT_EQ(-1, link.pressed_link());
  EXPECT_EQ(kArvCursorArrow, link.GetCursor());
}

// Colour of the darkest pixel and whether the underline row is inked
// across the run.
struct Look {
  // Pixel with the lowest R+G+B sum found in the run, from its top to the view's bottom.
  uint32_t darkest;
  // True when every tested pixel on the underline row differs from white.
  bool underlined;
};

Look Render(HyperLink& link, int run) {
  // Draw takes the parent's coordinates: paint the view where it sits and
  // read it back through a subset in its own coordinates.
  Bitmap whole;
  // Sized to include the view's offset, since Draw places it at its parent coordinates.
  whole.Allocate(link.x() + link.width(), link.y() + link.height());
  whole.EraseColor(0xFFFFFFFFu);
  {
    Canvas canvas(whole);
    link.Draw(canvas, IRect::MakeXYWH(link.x(), link.y(), link.width(), link.height()));
  }
  Bitmap b;
  whole.ExtractSubset(&b, IRect::MakeXYWH(link.x(), link.y(), link.width(), link.height()));
  const HyperLink::Run& r = link.runs()[run];
  Look look{0xFFFFFFFFu, false};
  // Starts at white's sum, so only strictly darker pixels replace the white default.
  int best = 3 * 255;
  for (int y = static_cast<int>(r.top); y < link.height(); ++y) {
    for (int x = static_cast<int>(r.left); x < static_cast<int>(r.right); ++x) {
      uint32_t p = b.GetPixel(x, y);
      int sum = ((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF);
      if (sum < best) {
        best = sum;
        look.darkest = p;
      }
    }
  }
  FontMetrics m;
  link.style.MakePaint().GetFontMetrics(&m);
  // Font metric top lies above the baseline (negative), so subtracting it from the run top gives
  // the baseline.
  float baseline = r.top - m.top;
  // One ninth of the size below the baseline, rounded: with baseline 14.2 and size 9, floor(14.2 +
  // 1 + 0.5) gives row 15.
  int row = static_cast<int>(std::floor(baseline + link.style.size / 9.0 + 0.5));
  int inked = 0;
  int total = 0;
  // The run's first and last columns are left out, so a partly covered edge pixel does not decide
  // the result.
  for (int x = static_cast<int>(r.left) + 1; x < static_cast<int>(r.right) - 1; ++x) {
    ++total;
    if (b.GetPixel(x, row) != 0xFFFFFFFFu) ++inked;
  }
  // A run under three pixels wide tests no columns and counts as not underlined.
  look.underlined = total > 0 && inked == total;
  return look;
}

// Idle and hovered share one colour, with the underline only while hovered. Pressed keeps the
// underline with a different darkest colour; disabled shows the hand cursor but is grey and not
// underlined.
TEST_F(LinkMouseTest, LinksUnderlineOnlyWhileHoveredAndGoGreyWhenDisabled) {
  link.SetSize(250, 40);
  link.textRect = IRect::MakeEmpty();
  link.SetText(L"HHHHHHHH");
  ASSERT_TRUE(link.AddLink(0, 7, nullptr));
  Look idle = Render(link, 0);
  EXPECT_FALSE(idle.underlined);
  EXPECT_EQ(0xFF75AE00u, idle.darkest);
  SendAtRun(kMouseMove, 0);
  Look hovered = Render(link, 0);
  EXPECT_TRUE(hovered.underlined);
  EXPECT_EQ(0xFF75AE00u, hovered.darkest);
  SendAtRun(kMouseDown, 0, kMouseLeft);
  Look pressed = Render(link, 0);
  EXPECT_TRUE(pressed.underlined);
  EXPECT_EQ(0xFF4D7200u, pressed.darkest);
  // The release ends the press before the link is disabled.
  SendAtRun(kMouseUp, 0, kMouseLeft);

  link.SetEnabled(false);
  SendAtRun(kMouseMove, 0);
  EXPECT_EQ(kArvCursorHand, link.GetCursor());
  Look off = Render(link, 0);
  EXPECT_FALSE(off.underlined);
  EXPECT_EQ(0xFF999999u, off.darkest);
}

}  // namespace
}  // namespace ui
}  // namespace halcyte
