/*
 * Tests EventAdapter, which holds an object and one of its member functions and forwards Invoke to
 * that member with the sender and argument. It does nothing until both target and method are set.
 * It passes reference arguments through so the member can write to them, and it also takes
 * by-value arguments. One adapter can fill several mouse slots of a window at once.
 */
#include "platform/window/event_handler.h"

#include <gtest/gtest.h>

#include "platform/window/window_events.h"
#include "window_test_support.h"

namespace {

using namespace window_test;
using tessar::sys::CancelArgs;
using tessar::sys::WindowMessage;
using tessar::utils::EventAdapter;

// Owner records what each member receives so the tests can check what was forwarded; OnCancel also
// sets cancel to show that a reference argument is written back.
struct Owner {
  void OnCancel(BaseObject* sender, CancelArgs& args) {
    ++calls;
    lastSender = sender;
    args.cancel = true;
  }
  void OnActivate(BaseObject*, ActivateParam p) { last = p; }
  void OnMouse(BaseObject*, MouseEvent& e) { types.push_back(e.type); }
  int calls = 0;
  BaseObject* lastSender = nullptr;
  ActivateParam last = tessar::sys::kInactive;
  std::vector<int> types;
};

// Each adapter here lacks the target, the method or both, so Invoke must return without calling
// anything; calls staying 0 and cancel staying false show that OnCancel was never reached.
TEST(EventAdapterTest, UnboundAdapterIgnoresInvoke) {
  Owner owner;
  CancelArgs args;
  BaseObject sender;
  EventAdapter<Owner, CancelArgs&> none;
  none.Invoke(&sender, args);
  EventAdapter<Owner, CancelArgs&> targetOnly;
  targetOnly.target = &owner;
  targetOnly.Invoke(&sender, args);
  EventAdapter<Owner, CancelArgs&> methodOnly;
  methodOnly.method = &Owner::OnCancel;
  methodOnly.Invoke(&sender, args);
  EXPECT_EQ(owner.calls, 0);
  EXPECT_FALSE(args.cancel);
}

TEST(EventAdapterTest, BoundAdapterCallsTheMemberWithSenderAndArgs) {
  Owner owner;
  BaseObject sender;
  EventAdapter<Owner, CancelArgs&> adapter;
  adapter.Bind(&owner, &Owner::OnCancel);
  CancelArgs args;
  // Calling through the EventHandler base reference checks that the adapter's override is reached
  // virtually.
  tessar::utils::EventHandler<CancelArgs&>& handler = adapter;
  handler.Invoke(&sender, args);
  EXPECT_EQ(owner.calls, 1);
  EXPECT_EQ(owner.lastSender, &sender);
  EXPECT_TRUE(args.cancel);  // written back through the reference

  EventAdapter<Owner, ActivateParam> byValue;
  byValue.Bind(&owner, &Owner::OnActivate);
  byValue.Invoke(&sender, tessar::sys::kClickActive);
  EXPECT_EQ(owner.last, tessar::sys::kClickActive);
}

TEST(EventAdapterTest, OneAdapterServesAllMouseSlots) {
  Owner owner;
  EventAdapter<Owner, MouseEvent&> mouse;
  mouse.Bind(&owner, &Owner::OnMouse);
  WindowBase window;
  ASSERT_TRUE(CreateTestWindow(window, 10, 10, 200, 150));
  // The chained assignment points all seven mouse slots at the one adapter, so every mouse event
  // ends in OnMouse and lands in one ordered list.
  window.onMouseMove = window.onMouseDoubleClick = window.onMouseUp = window.onMouseDown =
      window.onMouseEnter = window.onMouseLeave = window.onMouseWheel = &mouse;
  window.tracking = false;
  const UINT sequence[] = {WM_MOUSEMOVE,     WM_LBUTTONDOWN, WM_LBUTTONUP,
                           WM_LBUTTONDBLCLK, WM_MOUSEWHEEL,  WM_MOUSELEAVE};
  for (UINT message : sequence) {
    // Each message carries zero parameters; Send must succeed for every one while the window
    // exists.
    WindowMessage m{message, 0, 0, 0};
    ASSERT_TRUE(window.Send(m));
  }
  // Enter comes first (the window was not tracking yet), leave last.
  const std::vector<int> expected = {7, 1, 2, 3, 5, 6, 8};
  EXPECT_EQ(owner.types, expected);
}

}  // namespace
