// The view tree: child order, painting, invalidation, hit testing,
// activation and tree maintenance.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "tests/views/recording_views.h"
#include "views/arv_host.h"
#include "views/canvas.h"

namespace halcyte {
namespace ui {
namespace {

using testing::EventLog;
using testing::HostListenerRecorder;
using testing::Place;
using testing::RecordingHost;
using testing::RecordingView;

// The listener is attached in SetUp, so every invalidation reaching the host is recorded. One log
// is shared by the host and all three views.
class ViewTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host.SetSize(100, 100);
    host.SetListener(&listener.adapter);
  }
  // ASSERT here leaves only this helper, not the calling test.
  void PaintAll(const IRect& dirty) {
    Bitmap bitmap;
    ASSERT_TRUE(bitmap.Allocate(100, 100));
    Canvas canvas(bitmap);
    host.Paint(canvas, dirty);
  }

  EventLog log;
  HostListenerRecorder listener{&log};
  RecordingHost host{&log};
  RecordingView a{"a", &log};
  RecordingView b{"b", &log};
  RecordingView c{"c", &log};
};

// The count of 1 is the creator's own reference.
TEST_F(ViewTreeTest, NewViewIsVisibleEnabledFocusableAndEmpty) {
  EXPECT_EQ(kArvVisible | kArvEnabled | kArvFocusable, a.flags());
  EXPECT_EQ(0, a.width());
  EXPECT_EQ(0, a.height());
  EXPECT_EQ(nullptr, a.parent());
  EXPECT_EQ(1, a.GetRefCount());
}

// AddChild puts each child at the head, so after a, b, c the first child is c. Children are drawn
// first to last, leaving a on top and first in hit tests. x = 100 equals the host width and lies
// outside.
TEST_F(ViewTreeTest, ChildrenAddedABCArePaintedCBAAndAWinsHitTests) {
  for (RecordingView* v : {&a, &b, &c}) {
    Place(&host, v, 10, 10, 20, 20);
  }
  EXPECT_EQ(&c, host.first_child());
  EXPECT_EQ(&a, host.last_child());
  log.Clear();
  PaintAll(IRect::MakeWH(100, 100));
  EXPECT_EQ("draw:host draw:c draw:b draw:a", log.Joined());

  EXPECT_EQ(&a, host.HitTest(15, 15));
  a.hitTestable = false;  // transparent to the mouse: the next one below
  EXPECT_EQ(&b, host.HitTest(15, 15));
  b.SetVisible(false);
  EXPECT_EQ(&c, host.HitTest(15, 15));
  EXPECT_EQ(&host, host.HitTest(50, 50));
  EXPECT_EQ(nullptr, host.HitTest(100, 50));
}

// a spans 10..40 by 20..60, and b starts at 5,5 inside it, giving a translation of 15,25. b's clip
// is cut to a's frame. A dirty rectangle ending at 14,24 misses b, and an empty one draws nothing
// at all, host included.
TEST_F(ViewTreeTest, DrawTranslatesClipsAndIsolatesEachView) {
  Place(&host, &a, 10, 20, 30, 40);
  Place(&a, &b, 5, 5, 100, 100);
  PaintAll(IRect::MakeWH(100, 100));
  EXPECT_EQ(10, a.drawDx);
  EXPECT_EQ(20, a.drawDy);
  // a's OnDraw left a translation behind; b must not see it.
  EXPECT_EQ(15, b.drawDx);
  EXPECT_EQ(25, b.drawDy);
  // b is larger than a: clipped to a's frame.
  EXPECT_EQ(IRect::MakeLTRB(15, 25, 40, 60), b.drawClip);

  log.Clear();
  PaintAll(IRect::MakeLTRB(11, 21, 14, 24));  // misses b
  EXPECT_EQ("draw:host draw:a", log.Joined());
  EXPECT_EQ(IRect::MakeLTRB(11, 21, 14, 24), a.drawClip);
  log.Clear();
  PaintAll(IRect::MakeEmpty());
  EXPECT_EQ("", log.Joined());
}

// A zero-width or hidden parent hides its whole subtree from both paint and hit tests, even though
// b has a size.
TEST_F(ViewTreeTest, ZeroSizedOrHiddenViewsPaintAndHitNothingBelowThem) {
  host.AddChild(&a);
  a.SetSize(0, 50);
  a.AddChild(&b);
  b.SetSize(10, 10);
  log.Clear();
  PaintAll(IRect::MakeWH(100, 100));
  EXPECT_EQ("draw:host", log.Joined());
  EXPECT_EQ(&host, host.HitTest(5, 5));

  a.SetSize(50, 50);
  a.SetVisible(false);
  log.Clear();
  PaintAll(IRect::MakeWH(100, 100));
  EXPECT_EQ("draw:host", log.Joined());
  EXPECT_EQ(&host, host.HitTest(5, 5));
}

// a spans -10..20, so host (5, 5) is local (15, 15). The unsigned casts make -3 and -1 huge, so
// they fall outside. Host (20, 5) is local 30, equal to the width and therefore outside.
TEST_F(ViewTreeTest, NegativeCoordinatesAreOutsideEveryView) {
  Place(&host, &a, -10, -10, 30, 30);
  EXPECT_EQ(&a, host.HitTest(5, 5));  // local (15, 15)
  EXPECT_EQ(nullptr, a.HitTest(static_cast<unsigned>(-3), 0));
  EXPECT_EQ(nullptr, a.HitTest(0, static_cast<unsigned>(-1)));
  a.SetPosition(5, 5);
  EXPECT_EQ(nullptr, host.HitTest(static_cast<unsigned>(-1), 10));
  a.SetPosition(-10, -10);
  EXPECT_EQ(&a, host.HitTest(0, 0));
  EXPECT_EQ(&host, host.HitTest(20, 5));  // local x 30: just outside a
}

TEST_F(ViewTreeTest, WindowRectIgnoresTheRootPosition) {
  host.SetPosition(7, 9);
  Place(&host, &a, 10, 20, 30, 40);
  Place(&a, &b, 1, 2, 3, 4);
  EXPECT_EQ(IRect::MakeLTRB(0, 0, 100, 100), host.GetWindowRect());
  EXPECT_EQ(IRect::MakeLTRB(10, 20, 40, 60), a.GetWindowRect());
  EXPECT_EQ(IRect::MakeLTRB(11, 22, 14, 26), b.GetWindowRect());
}

// b at 30,30 in the 40-wide a covers 30..50, so a clips it at 40. (5,5,15,15) in b becomes
// (35,35,45,45) in a, is cut to (35,35,40,40), and becomes (85,85,90,90) in the host.
TEST_F(ViewTreeTest, InvalidationIsClippedAtEveryLevel) {
  Place(&host, &a, 50, 50, 40, 40);
  Place(&a, &b, 30, 30, 20, 20);  // sticks out of a
  listener.invalidations.clear();
  a.invalidations.clear();
  b.invalidations.clear();

  b.InvalidateRect(IRect::MakeLTRB(5, 5, 15, 15), false);
  ASSERT_EQ(1u, b.invalidations.size());
  EXPECT_EQ(IRect::MakeLTRB(5, 5, 15, 15), b.invalidations[0]);
  ASSERT_EQ(1u, a.invalidations.size());
  EXPECT_EQ(IRect::MakeLTRB(35, 35, 40, 40), a.invalidations[0]);
  ASSERT_EQ(1u, listener.invalidations.size());
  EXPECT_EQ(IRect::MakeLTRB(85, 85, 90, 90), listener.invalidations[0]);

  listener.invalidations.clear();
  // The first rectangle lies past b's 20x20 frame. The second maps to 45..49 in a, past its width
  // of 40.
  b.InvalidateRect(IRect::MakeLTRB(25, 25, 30, 30), false);  // misses b
  b.InvalidateRect(IRect::MakeLTRB(15, 15, 19, 19), false);  // misses a
  EXPECT_TRUE(listener.invalidations.empty());

  // The whole view, the empty-rectangle form.
  b.Invalidate();
  ASSERT_EQ(1u, listener.invalidations.size());
  EXPECT_EQ(IRect::MakeLTRB(80, 80, 90, 90), listener.invalidations[0]);
}

// Both calls return true. The part outside 0..100 is dropped, and nothing is sent when no part is
// left.
TEST_F(ViewTreeTest, HostDropsInvalidationsOutsideItself) {
  IRect outside = IRect::MakeLTRB(150, 150, 160, 160);
  listener.invalidations.clear();
  EXPECT_TRUE(host.OnInvalidate(outside));
  EXPECT_TRUE(listener.invalidations.empty());
  IRect partly = IRect::MakeLTRB(90, -5, 120, 5);
  EXPECT_TRUE(host.OnInvalidate(partly));
  ASSERT_EQ(1u, listener.invalidations.size());
  EXPECT_EQ(IRect::MakeLTRB(90, 0, 100, 5), listener.invalidations[0]);
}

// A hidden a drops invalidations for itself and its children. Hiding b forces b's frame (a's 10
// plus 5, giving 15..25) through anyway. Showing or hiding a sends a's frame, 10..50.
TEST_F(ViewTreeTest, HiddenViewsAreNotInvalidatedUnlessForced) {
  Place(&host, &a, 10, 10, 40, 40);
  Place(&a, &b, 5, 5, 10, 10);
  a.SetVisible(false);
  listener.invalidations.clear();
  a.Invalidate();
  b.Invalidate();
  EXPECT_TRUE(listener.invalidations.empty());
  a.SetVisible(false);  // no change, no invalidation
  EXPECT_TRUE(listener.invalidations.empty());

  // Hiding b inside the hidden a still reaches the root (forced).
  b.SetVisible(false);
  ASSERT_EQ(1u, listener.invalidations.size());
  EXPECT_EQ(IRect::MakeLTRB(15, 15, 25, 25), listener.invalidations[0]);

  listener.invalidations.clear();
  a.SetVisible(true);
  ASSERT_EQ(1u, listener.invalidations.size());
  EXPECT_EQ(IRect::MakeLTRB(10, 10, 50, 50), listener.invalidations[0]);
  listener.invalidations.clear();
  a.SetVisible(false);  // hiding repaints what it covered
  ASSERT_EQ(1u, listener.invalidations.size());
  EXPECT_EQ(IRect::MakeLTRB(10, 10, 50, 50), listener.invalidations[0]);
}

// A move sends the old area and then the new one. Setting the same position and size sends
// nothing. A resize from 10x10 to 5x15 sends old then new.
TEST_F(ViewTreeTest, MovingAndResizingRepaintOldAndNewArea) {
  host.AddChild(&a);
  a.SetSize(10, 10);
  listener.invalidations.clear();
  a.SetPosition(20, 30);
  ASSERT_EQ(2u, listener.invalidations.size());
  EXPECT_EQ(IRect::MakeLTRB(0, 0, 10, 10), listener.invalidations[0]);
  EXPECT_EQ(IRect::MakeLTRB(20, 30, 30, 40), listener.invalidations[1]);
  listener.invalidations.clear();
  a.SetPosition(20, 30);
  a.SetSize(10, 10);
  EXPECT_TRUE(listener.invalidations.empty());
  a.SetSize(5, 15);
  ASSERT_EQ(2u, listener.invalidations.size());
  EXPECT_EQ(IRect::MakeLTRB(20, 30, 30, 40), listener.invalidations[0]);
  EXPECT_EQ(IRect::MakeLTRB(20, 30, 25, 45), listener.invalidations[1]);
}

// Siblings form a ring: with a and b, each is the other's next, and a lone child is its own next
// and previous. Moving a child to the head keeps a single parent reference.
TEST_F(ViewTreeTest, ParentHoldsOneReferencePerChild) {
  host.AddChild(&a);
  EXPECT_EQ(2, a.GetRefCount());
  host.AddChild(&a);  // already the head: nothing
  EXPECT_EQ(2, a.GetRefCount());
  host.AddChild(&b);
  host.AddChild(&a);  // not the head any more: moved to the head
  EXPECT_EQ(2, a.GetRefCount());
  EXPECT_EQ(&a, host.first_child());
  EXPECT_EQ(&b, a.next_sibling());
  EXPECT_EQ(&a, b.next_sibling());
  a.Detach();
  EXPECT_EQ(1, a.GetRefCount());
  EXPECT_EQ(&b, host.first_child());
  EXPECT_EQ(&b, b.next_sibling());
  EXPECT_EQ(&b, b.prev_sibling());
  EXPECT_EQ(nullptr, a.parent());
  EXPECT_EQ(nullptr, a.next_sibling());
}

// After the Release calls, only the tree holds each view. Detaching drops the parent's last
// reference, which deletes it and then the child it held.
TEST_F(ViewTreeTest, HeapViewsAreDeletedWithTheLastReference) {
  bool parentGone = false;
  bool childGone = false;
  RecordingView* parent = new RecordingView("p", &log);
  RecordingView* child = new RecordingView("k", &log);
  parent->deleted = &parentGone;
  child->deleted = &childGone;
  parent->AddChild(child);
  child->Release();  // only the parent holds it now
  host.AddChild(parent);
  parent->Release();
  EXPECT_FALSE(parentGone);
  parent->Detach();  // last reference: parent goes, and with it the child
  EXPECT_TRUE(parentGone);
  EXPECT_TRUE(childGone);
  EXPECT_EQ(nullptr, host.first_child());
}

// c's old area (5..15 in a at 0,0) is repainted first, then its new area (55..65 under b at
// 50,50). Its reference count stays at 2.
TEST_F(ViewTreeTest, MovingAChildDetachesItFromTheOldParentFirst) {
  host.AddChild(&a);
  a.SetSize(30, 30);
  Place(&host, &b, 50, 50, 40, 40);
  Place(&a, &c, 5, 5, 10, 10);
  listener.invalidations.clear();
  b.AddChild(&c);
  EXPECT_EQ(&b, c.parent());
  EXPECT_EQ(nullptr, a.first_child());
  EXPECT_EQ(2, c.GetRefCount());
  ASSERT_EQ(2u, listener.invalidations.size());
  EXPECT_EQ(IRect::MakeLTRB(5, 5, 15, 15), listener.invalidations[0]);
  EXPECT_EQ(IRect::MakeLTRB(55, 55, 65, 65), listener.invalidations[1]);
}

// Focusing b activates the path from a down to b, then focuses b. Switching to c turns the old
// branch off from the leaf up, before the new branch comes on. A non-focusable target is refused.
TEST_F(ViewTreeTest, FocusActivatesThePathFromTheRootDown) {
  host.AddChild(&a);
  a.AddChild(&b);
  host.AddChild(&c);
  log.Clear();
  host.SetFocus(&b);
  EXPECT_EQ("activate:a activate:b focus:b", log.Joined());
  EXPECT_TRUE(host.active());
  EXPECT_TRUE(a.active());
  EXPECT_TRUE(b.focused());
  EXPECT_EQ(&b, host.focus());

  log.Clear();
  host.SetFocus(&c);
  // The old branch is switched off from the leaves upwards.
  EXPECT_EQ("blur:b deactivate:b deactivate:a activate:c focus:c", log.Joined());
  EXPECT_FALSE(a.active());
  EXPECT_FALSE(b.focused());
  EXPECT_TRUE(c.active());

  log.Clear();
  c.SetFocusable(false);
  host.SetFocus(&b);  // b is focusable: fine
  host.SetFocus(&c);  // c is not: focus stays on b
  EXPECT_EQ(&b, host.focus());
  host.SetFocus(nullptr);
  EXPECT_EQ(nullptr, host.focus());
  EXPECT_FALSE(b.focused());
}

// Detaching a clears the focus, capture and hover held inside its subtree. The log shows the
// deactivations from the leaf up, then the blur, then the leave.
TEST_F(ViewTreeTest, DetachingAFocusedSubtreeClearsTheHostAndDeactivates) {
  host.AddChild(&a);
  a.SetSize(50, 50);
  a.AddChild(&b);
  b.SetSize(20, 20);
  host.SetFocus(&b);
  host.SetCapture(&b);
  host.SetHover(&b);
  log.Clear();
  a.Detach();
  EXPECT_EQ(nullptr, host.focus());
  EXPECT_EQ(nullptr, host.capture());
  EXPECT_EQ(nullptr, host.hover_view());
  EXPECT_FALSE(a.active());
  EXPECT_FALSE(b.active());
  EXPECT_FALSE(b.focused());
  EXPECT_FALSE(b.hover());
  EXPECT_EQ("deactivate:b deactivate:a blur:b leave:b", log.Joined());
}

// The stack holder is destroyed at the end of the block. That releases its heap child, which was
// released by its creator, so the child is deleted and the host loses the holder.
TEST_F(ViewTreeTest, DestroyingAnEmbeddedViewDetachesItsChildren) {
  bool childGone = false;
  RecordingView* child = new RecordingView("k", &log);
  child->deleted = &childGone;
  {
    RecordingView holder("holder", &log);
    host.AddChild(&holder);
    holder.AddChild(child);
    child->Release();
    EXPECT_EQ(&holder, host.first_child());
  }
  EXPECT_TRUE(childGone);
  EXPECT_EQ(nullptr, host.first_child());
}

class RegionRecorder : public ArvRegionSink {
 public:
  void OnRegion(bool set, const IRect& rect) override {
    calls.push_back(std::make_pair(set, rect));
  }
  std::vector<std::pair<bool, IRect>> calls;
};

// b sits at 3,4 in a, and a at 10,20 in the host, so (1,1,5,5) reaches the sink as (14,25,18,29).
// With no sink, MarkRegion still returns true. ClearRegion sends false with an empty rectangle.
TEST_F(ViewTreeTest, RegionRequestsReachTheRootInRootCoordinates) {
  RegionRecorder sink;
  Place(&host, &a, 10, 20, 50, 50);
  a.AddChild(&b);
  b.SetPosition(3, 4);
  IRect r = IRect::MakeLTRB(1, 1, 5, 5);
  EXPECT_TRUE(b.MarkRegion(r));  // no sink: nothing happens
  host.SetRegionSink(&sink);
  r = IRect::MakeLTRB(1, 1, 5, 5);
  b.MarkRegion(r);
  b.ClearRegion();
  ASSERT_EQ(2u, sink.calls.size());
  EXPECT_TRUE(sink.calls[0].first);
  EXPECT_EQ(IRect::MakeLTRB(14, 25, 18, 29), sink.calls[0].second);
  EXPECT_FALSE(sink.calls[1].first);
  EXPECT_TRUE(sink.calls[1].second.IsEmpty());
}

// Events go straight to a detached view. While hidden, a move to x = 50 is ignored and hover stays
// on. Once shown, the same move clears hover, and x = -1 counts as outside.
TEST_F(ViewTreeTest, HiddenViewsIgnoreMouseEvents) {
  a.SetSize(10, 10);
  MouseEvent move = testing::Mouse(tessar::sys::kMouseMove, 5, 5);
  a.OnMouseEvent(move);
  EXPECT_TRUE(a.hover());
  a.SetVisible(false);
  move.x = 50;
  a.OnMouseEvent(move);
  EXPECT_TRUE(a.hover());  // unchanged: the event was ignored
  a.SetVisible(true);
  a.OnMouseEvent(move);
  EXPECT_FALSE(a.hover());
  MouseEvent negative = testing::Mouse(tessar::sys::kMouseMove, -1, 5);
  a.OnMouseEvent(negative);
  EXPECT_FALSE(a.hover());
}

// Setting the flag it already has sends nothing; an actual change sends one invalidation.
TEST_F(ViewTreeTest, DisablingInvalidatesOnlyOnChange) {
  host.AddChild(&a);
  a.SetSize(10, 10);
  listener.invalidations.clear();
  a.SetEnabled(true);
  EXPECT_TRUE(listener.invalidations.empty());
  a.SetEnabled(false);
  EXPECT_FALSE(a.IsEnabled());
  EXPECT_EQ(1u, listener.invalidations.size());
}

}  // namespace
}  // namespace ui
}  // namespace halcyte
