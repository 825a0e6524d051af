// ArvHost: routing of mouse, keyboard and tick events, capture, focus and
// hover.
#include <gtest/gtest.h>

#include "tests/views/recording_views.h"
#include "views/arv_host.h"

namespace halcyte {
namespace ui {
namespace {

using tessar::sys::kMouseDown;
using tessar::sys::kMouseEnter;
using tessar::sys::kMouseLeave;
using tessar::sys::kMouseLeft;
using tessar::sys::kMouseMove;
using tessar::sys::kMouseUp;
using tessar::sys::kMouseWheel;
using testing::EventLog;
using testing::HostListenerRecorder;
using testing::Mouse;
using testing::Place;
using testing::RecordingHost;
using testing::RecordingView;

// Fixture with two 50 x 50 views on a 200 x 100 host: a covers window points 10..60 on both axes
// and b covers x 100..150, y 10..60, so (180, 80) and (180, 90) fall on the background.
class HostTest : public ::testing::Test {
 protected:
  // The enter sent here makes pointer_inside() true before each test, and clearing the log
  // afterwards leaves each test only its own entries.
  void SetUp() override {
    host.SetSize(200, 100);
    host.SetListener(&listener.adapter);
    Place(&host, &a, 10, 10, 50, 50);
    Place(&host, &b, 100, 10, 50, 50);
    Send(kMouseEnter, 0, 0);
    log.Clear();
  }
  // Goes through DispatchMouseEvent, so coordinates are window units; the bool result is what the
  // wheel test checks.
  bool Send(int type, int x, int y, int button = 0) {
    MouseEvent e = Mouse(type, x, y, button);
    return host.DispatchMouseEvent(e);
  }

  // Declaration order matters: log is built before the listener, host and views that keep a
  // pointer to it, and is destroyed after them.
  EventLog log;
  HostListenerRecorder listener{&log};
  RecordingHost host{&log};
  RecordingView a{"a", &log};
  RecordingView b{"b", &log};
};

TEST_F(HostTest, HoverMovesWithLeaveBeforeEnterExactlyOnce) {
  EXPECT_TRUE(host.pointer_inside());
  Send(kMouseMove, 20, 20);
  Send(kMouseMove, 30, 30);  // within a: neither leave nor enter
  Send(kMouseMove, 110, 20);
  EXPECT_EQ("enter:a leave:a enter:b", log.Joined());
  EXPECT_EQ(&b, host.hover_view());
  EXPECT_TRUE(b.hover());
  EXPECT_FALSE(a.hover());

  // Events arrive translated into the view's coordinates, buttons cleared.
  ASSERT_EQ(2u, a.events.size());
  // Local coordinates are window minus a's origin: (20, 20) gives (10, 10), and (30, 30) gives x
  // 20. The move to (110, 20) went to b.
  EXPECT_EQ(kMouseMove, a.events[0].type);
  EXPECT_EQ(10, a.events[0].x);
  EXPECT_EQ(10, a.events[0].y);
  EXPECT_EQ(20, a.events[1].x);

  log.Clear();
  // Leaving the window clears the hover without entering anything.
  Send(kMouseLeave, 0, 0);
  EXPECT_EQ("leave:b", log.Joined());
  EXPECT_EQ(nullptr, host.hover_view());
  EXPECT_FALSE(host.pointer_inside());
}

// Each move reports one cursor: the hovered view's, or the arrow over the background.
TEST_F(HostTest, MovesReportTheCursorOfTheViewUnderThePointer) {
  b.cursor = kArvCursorHand;
  Send(kMouseMove, 20, 20);
  Send(kMouseMove, 120, 20);
  Send(kMouseMove, 180, 90);  // background
  ASSERT_EQ(3u, listener.cursors.size());
  EXPECT_EQ(kArvCursorArrow, listener.cursors[0]);
  EXPECT_EQ(kArvCursorHand, listener.cursors[1]);
  EXPECT_EQ(kArvCursorArrow, listener.cursors[2]);
}

// Offsets still come from a's origin: (5, 5) gives (-5, -5), and (120, 30) over b gives (110, 20).
TEST_F(HostTest, CaptureGetsMovesFromOutsideWithOutsideCoordinates) {
  host.SetCapture(&a);
  Send(kMouseMove, 5, 5);
  Send(kMouseMove, 120, 30);
  ASSERT_EQ(2u, a.events.size());
  EXPECT_EQ(-5, a.events[0].x);
  EXPECT_EQ(-5, a.events[0].y);
  EXPECT_EQ(110, a.events[1].x);
  EXPECT_EQ(20, a.events[1].y);
  EXPECT_TRUE(b.events.empty());
  // Hover follows the real position even for the capturing view.
  EXPECT_FALSE(a.hover());
  // (20, 20) lies on a again, so its hover comes back.
  Send(kMouseMove, 20, 20);
  EXPECT_TRUE(a.hover());
}

// The press is routed by position to b, which also takes the focus; a gets nothing from it.
TEST_F(HostTest, ButtonDownReleasesAStaleCaptureBeforeRouting) {
  host.SetCapture(&a);
  Send(kMouseDown, 110, 20, kMouseLeft);
  EXPECT_EQ(nullptr, host.capture());
  EXPECT_TRUE(a.events.empty());
  ASSERT_EQ(1u, b.events.size());
  EXPECT_EQ(kMouseDown, b.events[0].type);
  EXPECT_EQ(kMouseLeft, b.events[0].button);
  EXPECT_EQ(0, b.events[0].buttons);
  EXPECT_EQ(&b, host.focus());
}

// Hiding alone keeps the capture; only the next dispatched event drops it and routes by position.
TEST_F(HostTest, HidingTheCaptureViewReleasesItAtTheNextEvent) {
  host.SetCapture(&a);
  a.SetVisible(false);
  EXPECT_EQ(&a, host.capture());
  Send(kMouseMove, 110, 20);
  EXPECT_EQ(nullptr, host.capture());
  EXPECT_TRUE(a.events.empty());
  EXPECT_EQ(1u, b.events.size());
}

// A view that does not hold the capture cannot end it, but nullptr releases whichever view holds
// it.
TEST_F(HostTest, ReleaseCaptureOnlyReleasesTheHolder) {
  host.SetCapture(&a);
  host.ReleaseCapture(&b);
  EXPECT_EQ(&a, host.capture());
  host.ReleaseCapture(&a);
  EXPECT_EQ(nullptr, host.capture());
  host.SetCapture(&b);
  host.ReleaseCapture(nullptr);
  EXPECT_EQ(nullptr, host.capture());
}

// A press on a view does not reach the listener; a background press reaches it in window
// coordinates and focuses the host itself.
TEST_F(HostTest, BackgroundClicksGoToTheHostAndItsListener) {
  Send(kMouseDown, 20, 20, kMouseLeft);
  EXPECT_TRUE(listener.mouse.empty());
  Send(kMouseDown, 180, 80, kMouseLeft);
  ASSERT_EQ(1u, listener.mouse.size());
  EXPECT_EQ(kMouseDown, listener.mouse[0].type);
  EXPECT_EQ(180, listener.mouse[0].x);
  EXPECT_EQ(80, listener.mouse[0].y);
  EXPECT_EQ(&host, host.focus());
}

// The non-focusable view still receives its press, but a loses the focus and no view gets it.
TEST_F(HostTest, PressOnANonFocusableViewKillsTheFocusAndGivesItToNobody) {
  Send(kMouseDown, 20, 20, kMouseLeft);
  EXPECT_EQ(&a, host.focus());
  b.SetFocusable(false);
  log.Clear();
  Send(kMouseDown, 110, 20, kMouseLeft);
  EXPECT_EQ(nullptr, host.focus());
  EXPECT_EQ("blur:a", log.Joined());
  EXPECT_EQ(1u, b.events.size());
}

// With nothing focused the wheel is unhandled. Once a is focused, the wheel over b reaches a with
// x 120, not 120 - 10.
TEST_F(HostTest, WheelGoesToTheFocusInWindowCoordinates) {
  EXPECT_FALSE(Send(kMouseWheel, 120, 20));
  Send(kMouseDown, 20, 20, kMouseLeft);
  a.events.clear();
  MouseEvent wheel = Mouse(kMouseWheel, 120, 20);
  wheel.wheelDeltaY = -120;
  EXPECT_TRUE(host.DispatchMouseEvent(wheel));
  ASSERT_EQ(1u, a.events.size());
  EXPECT_EQ(120, a.events[0].x);
  EXPECT_EQ(-120, a.events[0].wheelDeltaY);
  EXPECT_TRUE(b.events.empty());
}

// Neither no focus nor focus on the host handles keys. With b focused both calls return true, but
// only the key is logged.
TEST_F(HostTest, KeysAndCharactersGoToTheFocusedView) {
  KeyEvent key;
  key.type = tessar::sys::kKeyDown;
  key.key = 'A';
  TextEvent text;
  text.ch = L'a';
  EXPECT_FALSE(host.OnKeyEvent(key));
  EXPECT_FALSE(host.OnTextEvent(text));
  host.SetFocus(&host);
  EXPECT_FALSE(host.OnKeyEvent(key));
  host.SetFocus(&b);
  log.Clear();
  EXPECT_TRUE(host.OnKeyEvent(key));
  EXPECT_TRUE(host.OnTextEvent(text));  // the base view's default
  EXPECT_EQ("key:b", log.Joined());
}

// KillFocus succeeds only for the current holder: the second call and nullptr both return false.
TEST_F(HostTest, HostFocusNotifiesItsListener) {
  host.SetFocus(&host);
  EXPECT_EQ("listener-focus", log.Joined());
  EXPECT_TRUE(host.KillFocus(&host));
  EXPECT_FALSE(host.KillFocus(&host));
  EXPECT_FALSE(host.KillFocus(nullptr));
}

// Time 1005 is 5 ms after 1000 and is skipped; 1006 is 6 ms after and runs a full round again.
TEST_F(HostTest, TickWalksChildrenTailFirstAndParentsLast) {
  RecordingView a1("a1", &log);
  a.AddChild(&a1);
  host.TickAt(1000);
  EXPECT_EQ("tick:a1 tick:a tick:b tick:host", log.Joined());
  log.Clear();
  host.TickAt(1005);  // within 5 ms: skipped
  EXPECT_EQ("", log.Joined());
  host.TickAt(1006);
  EXPECT_EQ("tick:a1 tick:a tick:b tick:host", log.Joined());
}

// Two back-to-back Tick calls give one round, like the skip above.
TEST_F(HostTest, TwoImmediateTicksTickOnce) {
  host.Tick();
  host.Tick();
  EXPECT_EQ("tick:a tick:b tick:host", log.Joined());
}

TEST_F(HostTest, ReleasingThePointerInsideAnotherViewMovesTheHover) {
  // a takes the capture on its own (as a button does on a press); when the
  // capture ends during delivery the host hovers what lies under the
  // pointer.
  struct Capturer : RecordingView {
    using RecordingView::RecordingView;
    // Capture is taken and released by the view itself during delivery, not by the test.
    void OnMouseDown(MouseEvent&) override { SetCapture(this); }
    void OnMouseUp(MouseEvent&) override { ReleaseCapture(this); }
  } cap("cap", &log);
  // cap spans (0, 70) to (30, 100), so (5, 75) is on it.
  Place(&host, &cap, 0, 70, 30, 30);
  Send(kMouseMove, 5, 75);
  Send(kMouseDown, 5, 75, kMouseLeft);
  EXPECT_EQ(&cap, host.capture());
  Send(kMouseMove, 110, 20);  // still goes to cap
  EXPECT_TRUE(b.events.empty());
  log.Clear();
  // The release goes to cap, which ends the capture; the host then re-hovers by position, leaving
  // cap and entering b.
  Send(kMouseUp, 110, 20, kMouseLeft);
  EXPECT_EQ(nullptr, host.capture());
  EXPECT_EQ(&b, host.hover_view());
  EXPECT_EQ("leave:cap enter:b", log.Joined());
}

}  // namespace
}  // namespace ui
}  // namespace halcyte
