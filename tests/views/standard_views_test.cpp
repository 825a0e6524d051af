// Standard views: button mouse semantics, image frames and triggers,
// progress geometry, single-line ellipsis and multi-line layout.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/views/recording_views.h"
#include "views/arv_button.h"
#include "views/arv_image.h"
#include "views/arv_progress_bar.h"
#include "views/static_text.h"

namespace halcyte {
namespace ui {
namespace {

using tessar::sys::kMouseDown;
using tessar::sys::kMouseEnter;
using tessar::sys::kMouseLeft;
using tessar::sys::kMouseMove;
using tessar::sys::kMouseRight;
using tessar::sys::kMouseUp;
using testing::EventLog;
using testing::Mouse;
using testing::Place;
using testing::RecordingHost;

// Each paint hook writes one word to the draw log. Look therefore returns the state that was
// painted, followed by "fg" for the foreground.
class TestButton : public ArvButton {
 public:
  explicit TestButton(EventLog* log) : log_(log) {}
  void DrawNormal(Canvas&) override { log_->Add("normal"); }
  void DrawHot(Canvas&) override { log_->Add("hot"); }
  void DrawPressed(Canvas&) override { log_->Add("pressed"); }
  void DrawDisabled(Canvas&) override { log_->Add("disabled"); }
  void DrawForeground(Canvas&) override { log_->Add("fg"); }

 private:
  EventLog* log_;
};

// The adapter routes click, enter and leave into `log`, which is kept apart from the draw log so
// listener calls can be checked alone.
struct ButtonOwner {
  explicit ButtonOwner(EventLog* log) : log(log) {
    adapter.target = this;
    adapter.onButtonClick = &ButtonOwner::Click;
    adapter.onButtonEnter = &ButtonOwner::Enter;
    adapter.onButtonLeave = &ButtonOwner::Leave;
  }
  void Click(ArvButton*) { log->Add("click"); }
  void Enter(ArvButton*) { log->Add("enter"); }
  void Leave(ArvButton*) { log->Add("leave"); }
  EventLog* log;
  ArvButtonAdapter<ButtonOwner> adapter;
};

// Listener events go to `log` and paint output to `drawLog`. Both logs are declared before the
// owner, host and button that point at them.
class ButtonTest : public ::testing::Test {
 protected:
  // The button covers 10..50 by 10..30 in host coordinates. The enter event puts the pointer
  // inside the host before each test moves it.
  void SetUp() override {
    host.SetSize(100, 100);
    Place(&host, &button, 10, 10, 40, 20);
    button.listener = &owner.adapter;
    Send(kMouseEnter, 0, 0);
  }
  // Goes through the host, so hit testing, hover and capture all apply as they would for real
  // input.
  void Send(int type, int x, int y, int buttonBits = 0) {
    MouseEvent e = Mouse(type, x, y, buttonBits);
    host.DispatchMouseEvent(e);
  }
  // Clears only the draw log, paints the whole host and returns, for example, "draw:host hot fg".
  std::string Look() {
    drawLog.Clear();
    Bitmap bitmap;
    bitmap.Allocate(100, 100);
    Canvas canvas(bitmap);
    host.Paint(canvas, IRect::MakeWH(100, 100));
    return drawLog.Joined();
  }

  EventLog log;
  EventLog drawLog;
  ButtonOwner owner{&log};
  RecordingHost host{&drawLog};
  TestButton button{&drawLog};
};

// The release at (25, 25) is still inside the button, so it clicks; "enter" comes from the first
// move into the button.
TEST_F(ButtonTest, PressAndReleaseInsideClicks) {
  Send(kMouseMove, 20, 20);
  EXPECT_TRUE(button.hot());
  EXPECT_EQ("draw:host hot fg", Look());
  Send(kMouseDown, 20, 20, kMouseLeft);
  EXPECT_TRUE(button.pressed());
  EXPECT_EQ(&button, host.capture());
  EXPECT_EQ("draw:host pressed fg", Look());
  Send(kMouseUp, 25, 25, kMouseLeft);
  EXPECT_FALSE(button.pressed());
  EXPECT_EQ(nullptr, host.capture());
  EXPECT_EQ("enter click", log.Joined());
}

// The button spans 10..50, so (70, 70) is outside it. The capture keeps events flowing to the
// button in local coordinates. Once the press is lost, coming back does not restore it, and
// releasing outside gives no click.
TEST_F(ButtonTest, MovingOutWhilePressedClearsThePressAndGivesNoClick) {
  Send(kMouseMove, 20, 20);
  Send(kMouseDown, 20, 20, kMouseLeft);
  Send(kMouseMove, 70, 70);  // captured: the button sees (60, 60)
  EXPECT_FALSE(button.pressed());
  EXPECT_EQ(&button, host.capture());
  Send(kMouseMove, 20, 20);  // back inside: stays unpressed
  EXPECT_FALSE(button.pressed());
  Send(kMouseMove, 70, 70);
  Send(kMouseUp, 70, 70, kMouseLeft);
  EXPECT_EQ(nullptr, host.capture());
  // The capture ended outside: the pointer now hovers the background.
  EXPECT_EQ("enter leave", log.Joined());
  EXPECT_FALSE(button.hot());
}

// Only the left button starts a press or a capture.
TEST_F(ButtonTest, RightButtonNeitherCapturesNorClicks) {
  Send(kMouseMove, 20, 20);
  Send(kMouseDown, 20, 20, kMouseRight);
  EXPECT_FALSE(button.pressed());
  EXPECT_EQ(nullptr, host.capture());
  Send(kMouseUp, 20, 20, kMouseRight);
  EXPECT_EQ("enter", log.Joined());
}

// The disabled state paints as "disabled". The left press is still captured but never sets
// pressed, and the release frees the capture without a click.
TEST_F(ButtonTest, DisabledButtonCapturesButNeverPressesOrClicks) {
  button.SetEnabled(false);
  EXPECT_EQ("draw:host disabled fg", Look());
  Send(kMouseMove, 20, 20);
  Send(kMouseDown, 20, 20, kMouseLeft);
  EXPECT_FALSE(button.pressed());
  EXPECT_EQ(&button, host.capture());
  Send(kMouseUp, 20, 20, kMouseLeft);
  EXPECT_EQ("enter", log.Joined());
  EXPECT_EQ(nullptr, host.capture());
}

// GetListener returns the adapter assigned to `listener`. With no target, the adapter's handler
// returns without calling the owner, so even a null button is accepted.
TEST_F(ButtonTest, ButtonListenerIsTheViewListener) {
  EXPECT_EQ(&owner.adapter, button.GetListener());
  ArvButton* none = nullptr;
  owner.adapter.target = nullptr;  // an unbound adapter ignores calls
  owner.adapter.OnButtonClick(none);
  EXPECT_EQ("", log.Joined());
}

class TestImage : public ArvImage {
 public:
  // Records the alpha of the paint that Draw hands to DrawFrame.
  void DrawFrame(Canvas&, Paint& paint) override { drawnAlpha = paint.GetAlpha(); }
  int drawnAlpha = -1;
};

// With 2 rows and 3 columns, the column advances first and the row steps on each column wrap.
// After six frames it is back at (0, 0), and NextFrame returns true throughout. The image is also
// transparent to hit tests.
TEST(ImageTest, NextFrameWalksRowsAndColumnsAndWraps) {
  TestImage image;
  image.rows = 2;
  image.columns = 3;
  std::vector<std::pair<int, int>> seen;
  for (int i = 0; i < 7; ++i) {
    seen.emplace_back(image.currentRow, image.currentColumn);
    EXPECT_TRUE(image.NextFrame());
  }
  std::vector<std::pair<int, int>> expected = {{0, 0}, {0, 1}, {0, 2}, {1, 0},
                                               {1, 1}, {1, 2}, {0, 0}};
  EXPECT_EQ(expected, seen);
  EXPECT_FALSE(image.HitTestPoint(0, 0));
}

// A tick advances a frame only once the animation has started and its start time has passed. After
// StartAnimation(0), two ticks reach column 2. Restarting with a start far ahead stops the
// advance.
TEST(ImageTest, RunningTriggerAdvancesFramesOnTick) {
  TestImage image;
  image.columns = 4;
  image.OnTick();  // not running: nothing
  EXPECT_EQ(0, image.currentColumn);
  image.StartAnimation(0);
  image.OnTick();
  image.OnTick();
  EXPECT_EQ(2, image.currentColumn);
  image.StartAnimation(1000000);  // far in the future
  image.OnTick();
  EXPECT_EQ(2, image.currentColumn);

  ArvSimpleTrigger<TestImage> unbound;
  EXPECT_TRUE(unbound.Fire(5));  // no target: keeps running, calls nothing
}

TEST(ImageTest, DrawPassesTheImageAlpha) {
  TestImage image;
  image.SetSize(4, 4);
  image.alpha = 128;
  Bitmap bitmap;
  bitmap.Allocate(4, 4);
  Canvas canvas(bitmap);
  image.Draw(canvas, IRect::MakeWH(4, 4));
  EXPECT_EQ(128, image.drawnAlpha);
}

// With width 330 and maximum 10000, 5000 gives 165 and 9999 gives 329 (329.97 truncated). A value
// of 1 would give 0.03 but is widened to 3. A value of 20000 clamps the value itself to the
// maximum. A value below a raised minimum gives an empty rectangle.
TEST(ProgressGeometryTest, FilledPartFollowsTheValue) {
  ArvProgressBar bar;
  bar.SetSize(330, 32);
  bar.minimum = 0;
  bar.maximum = 10000;
  bar.value = 0;
  EXPECT_TRUE(bar.GetFilledRect().IsEmpty());
  bar.value = 1;  // a sliver is still 3 pixels wide
  EXPECT_EQ(IRect::MakeWH(3, 32), bar.GetFilledRect());
  bar.value = 5000;
  EXPECT_EQ(IRect::MakeWH(165, 32), bar.GetFilledRect());
  bar.value = 9999;
  EXPECT_EQ(IRect::MakeWH(329, 32), bar.GetFilledRect());
  bar.value = 20000;
  EXPECT_EQ(IRect::MakeWH(330, 32), bar.GetFilledRect());
  EXPECT_EQ(10000, bar.value);  // reset to the maximum
  bar.minimum = 100;
  bar.value = 50;
  EXPECT_TRUE(bar.GetFilledRect().IsEmpty());
}

// Text measurement needs a real font; Wine ships Tahoma.
ArvTextStyle TahomaStyle() {
  ArvTextStyle style;
  style.SetFaceName("Tahoma");
  return style;
}

// Uses the style's own paint, so widths match what StaticText measures when it shortens text.
float Measure(const ArvTextStyle& style, const std::wstring& s) {
  return style.MakePaint().MeasureText(s.data(), s.size());
}

// Rows of |bitmap| holding a pixel darker than mid-grey.
std::vector<int> InkRows(const Bitmap& bitmap) {
  std::vector<int> rows;
  for (int y = 0; y < bitmap.Height(); ++y) {
    for (int x = 0; x < bitmap.Width(); ++x) {
      uint32_t p = bitmap.GetPixel(x, y);
      if (((p >> 8) & 0xFF) < 0x80) {
        rows.push_back(y);
        break;
      }
    }
  }
  return rows;
}

class StaticTextTest : public ::testing::Test {
 protected:
  // Black text over the white erase in Render gives InkRows something to find.
  void SetUp() override {
    text.style = TahomaStyle();
    text.textColor = 0xFF000000u;
  }
  Bitmap Render() {
    Bitmap bitmap;
    bitmap.Allocate(text.width(), text.height());
    bitmap.EraseColor(0xFFFFFFFFu);
    Canvas canvas(bitmap);
    text.Draw(canvas, IRect::MakeWH(text.width(), text.height()));
    return bitmap;
  }
  StaticText text;
};

// The extra pixel makes the rectangle at least as wide as the text. An empty display_text means no
// shortened form was stored, and the ink shows the text was still drawn.
TEST_F(StaticTextTest, FittingTextIsDrawnWholeEvenWithEllipsis) {
  const std::wstring s = L"Tollivo Manager";
  int w = static_cast<int>(Measure(text.style, s)) + 1;
  text.SetSize(w + 20, 20);
  text.textRect = IRect::MakeLTRB(0, 0, w, 20);
  text.ellipsis = 1;
  text.SetText(s.c_str());
  Bitmap shown = Render();
  EXPECT_TRUE(text.display_text().empty());
  EXPECT_FALSE(InkRows(shown).empty());
}

// Shortening starts as soon as the text rectangle is a pixel too narrow. SetText is called again
// before the second width because a shortened form is kept until SetText.
TEST_F(StaticTextTest, OverlongTextIsShortenedToFitWithTheDots) {
  const std::wstring s = L"The quick brown fox jumps over the lazy dog";
  int full = static_cast<int>(Measure(text.style, s));
  text.SetSize(full + 40, 20);
  text.ellipsis = 1;
  text.SetText(s.c_str());

  // One pixel too narrow already shortens.
  text.textRect = IRect::MakeLTRB(0, 0, full - 1, 20);
  Render();
  ASSERT_FALSE(text.display_text().empty());
  EXPECT_LT(text.display_text().size(), s.size() + 3);

  text.SetText(s.c_str());
  text.textRect = IRect::MakeLTRB(0, 0, 100, 20);
  Render();
  // The result must end in "...", keep an unchanged prefix of the text, and fit in 100. One more
  // character plus the dots must not fit, so the prefix is the longest that fits.
  const std::wstring& d = text.display_text();
  ASSERT_GE(d.size(), 3u);
  EXPECT_EQ(L"...", d.substr(d.size() - 3));
  size_t n = d.size() - 3;
  EXPECT_EQ(s.substr(0, n), d.substr(0, n));
  EXPECT_LE(Measure(text.style, d), 100.0f);
  // One more character would not fit any more.
  EXPECT_GT(Measure(text.style, s.substr(0, n + 1) + L"..."), 100.0f);
}

// Assigning `text` directly leaves the earlier shortened form in place. Only SetText clears it,
// after which the next render shortens the new text.
TEST_F(StaticTextTest, ShortFormIsKeptUntilSetText) {
  const std::wstring s = L"The quick brown fox jumps over the lazy dog";
  text.SetSize(300, 20);
  text.ellipsis = 1;
  text.textRect = IRect::MakeLTRB(0, 0, 100, 20);
  text.SetText(s.c_str());
  Render();
  std::wstring first = text.display_text();
  text.text = L"Something else entirely, and also rather long";
  Render();
  EXPECT_EQ(first, text.display_text());  // stale: assigned, not SetText
  text.SetText(text.text.c_str());
  EXPECT_TRUE(text.display_text().empty());
  Render();
  EXPECT_NE(first, text.display_text());
}

// With ellipsis on and an empty text rectangle, nothing is drawn and no short form is made. With
// ellipsis off, the same text draws.
TEST_F(StaticTextTest, EllipsisWithoutTextRectangleDrawsNothing) {
  text.SetSize(300, 20);
  text.ellipsis = 1;
  text.SetText(L"Hi");
  Bitmap shown = Render();
  EXPECT_TRUE(text.display_text().empty());
  EXPECT_TRUE(InkRows(shown).empty());
  text.ellipsis = 0;
  EXPECT_FALSE(InkRows(Render()).empty());
}

// Tops of the ink of the first and of the second line of "H\nH".
std::pair<int, int> LineTops(const Bitmap& bitmap) {
  std::vector<int> rows = InkRows(bitmap);
  if (rows.empty()) return {-1, -1};
  size_t split = 1;
  while (split < rows.size() && rows[split] == rows[split - 1] + 1) ++split;
  if (split >= rows.size()) return {rows.front(), -1};
  return {rows.front(), rows[split]};
}

// The line pitch is the font's bottom minus top plus lineSpacing, within a pixel. Moving the
// rectangle down 10 moves both lines by 10. Raising the spacing from 4 to 12 adds 8, split 4 up
// and 4 down about the centre.
TEST_F(StaticTextTest, MultiLineBlockIsSpacedAndCentred) {
  text.SetSize(100, 100);
  text.layoutMode = 1;
  text.lineSpacing = 4;
  text.textRect = IRect::MakeLTRB(0, 10, 100, 70);
  text.SetText(L"H\nH");
  std::pair<int, int> tops = LineTops(Render());
  ASSERT_GE(tops.second, 0);
  FontMetrics m;
  text.style.MakePaint().GetFontMetrics(&m);
  float lineHeight = m.bottom - m.top;
  EXPECT_NEAR(lineHeight + 4, tops.second - tops.first, 1.0);

  // Centred in the text rectangle: moving its centre by 10 moves the
  // block by 10; wider spacing spreads the lines evenly about the centre.
  text.textRect = IRect::MakeLTRB(0, 20, 100, 80);
  std::pair<int, int> moved = LineTops(Render());
  EXPECT_EQ(tops.first + 10, moved.first);
  EXPECT_EQ(tops.second + 10, moved.second);
  text.lineSpacing = 12;
  std::pair<int, int> spread = LineTops(Render());
  EXPECT_NEAR(moved.first - 4, spread.first, 1.0);
  EXPECT_NEAR(moved.second + 4, spread.second, 1.0);
}

// The view is 40 tall, so its centre is 20 and the line box starts at 20 minus half the line
// height. The ink must sit in that box (±1) and below row 10, outside the text rectangle's band.
TEST_F(StaticTextTest, SingleLineIsCentredOnTheWholeView) {
  text.SetSize(100, 40);
  text.textRect = IRect::MakeLTRB(0, 0, 100, 10);  // ignored vertically
  text.SetText(L"H");
  std::vector<int> rows = InkRows(Render());
  ASSERT_FALSE(rows.empty());
  FontMetrics m;
  text.style.MakePaint().GetFontMetrics(&m);
  float lineTop = 20 - (m.bottom - m.top) / 2;
  EXPECT_GE(rows.front(), lineTop - 1);
  EXPECT_LE(rows.back(), lineTop + (m.bottom - m.top) + 1);
  EXPECT_GT(rows.front(), 10);  // not in the text rectangle's band
}

}  // namespace
}  // namespace ui
}  // namespace halcyte
