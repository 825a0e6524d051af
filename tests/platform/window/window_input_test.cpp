// Mouse and keyboard events of WindowBase, driven through the system's
// input path (SendInput) where that matters and by posted messages for the
// value tables.
#include <gtest/gtest.h>

#include "window_test_support.h"

namespace {

using namespace window_test;
using tessar::sys::WindowMessage;

// Each test starts with the pointer outside a focused 300x200 window at 100,100 and with an empty
// recorder, so enter events come only from the test's own moves.
class WindowInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MoveMouseTo(1000, 740);  // well outside the window
    PumpFor(50);
    ASSERT_TRUE(CreateTestWindow(window_, 100, 100, 300, 200));
    Focus(window_.GetHandle());
    // The recorder is attached after creation and cleared, so no creation events are in the log.
    rec_.Attach(window_);
    rec_.Clear();
  }
  void TearDown() override {
    MoveMouseTo(1000, 740);  // keep the pointer away from later tests' windows
    PumpFor(50);
  }

  // Keeps only entries that begin with "mouse"; rfind at position 0 tests the prefix.
  std::vector<std::string> MouseLog() const {
    std::vector<std::string> out;
    for (const std::string& s : rec_.log)
      if (s.rfind("mouse", 0) == 0) out.push_back(s);
    return out;
  }

  Recorder rec_;  // outlives the window (its destruction raises events)
  WindowBase window_;
};

TEST_F(WindowInputTest, PointerEntersMovesAndLeaves) {
  // 250,200 is inside the window in screen coordinates; the first real move raises enter before
  // move and sets tracking.
  MoveMouseTo(250, 200);
  ASSERT_TRUE(PumpUntil([&] { return rec_.Count("mousemove") >= 1; }));
  std::vector<std::string> log = MouseLog();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[0], "mouseenter");
  EXPECT_EQ(log[1], "mousemove");
  EXPECT_EQ(rec_.mouse[0].type, tessar::sys::kMouseEnter);
  EXPECT_EQ(rec_.mouse[1].type, tessar::sys::kMouseMove);
  EXPECT_TRUE(window_.tracking);
  // Client coordinates of the pointer.
  POINT p = {250, 200};
  ScreenToClient(window_.GetHandle(), &p);
  // Move events carry client coordinates, so the screen point is converted before it is compared.
  EXPECT_EQ(rec_.mouse[1].x, p.x);
  EXPECT_EQ(rec_.mouse[1].y, p.y);

  MoveMouseTo(260, 210);
  ASSERT_TRUE(PumpUntil([&] { return rec_.Count("mousemove") >= 2; }));
  EXPECT_EQ(rec_.Count("mouseenter"), 1);  // still inside: no new enter

  // Leaving the window raises leave and clears tracking, so the next entry raises enter again.
  MoveMouseTo(900, 700);
  ASSERT_TRUE(PumpUntil([&] { return rec_.Count("mouseleave") >= 1; }));
  EXPECT_EQ(rec_.mouse.back().type, tessar::sys::kMouseLeave);
  EXPECT_FALSE(window_.tracking);

  rec_.Clear();
  MoveMouseTo(250, 200);
  ASSERT_TRUE(PumpUntil([&] { return rec_.Count("mousemove") >= 1; }));
  log = MouseLog();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[0], "mouseenter");
  EXPECT_EQ(log[1], "mousemove");
}

TEST_F(WindowInputTest, WheelDeltas) {
  MoveMouseTo(250, 200);
  ASSERT_TRUE(PumpUntil([&] { return rec_.Count("mousemove") >= 1; }));
  rec_.Clear();
  // The wheel delta reaches the event as it was sent, in wheelDeltaY, with no horizontal part.
  Wheel(120, false);
  ASSERT_TRUE(PumpUntil([&] { return rec_.Count("mousewheel") >= 1; }));
  Wheel(-120, false);
  ASSERT_TRUE(PumpUntil([&] { return rec_.Count("mousewheel") >= 2; }));
  std::vector<tessar::sys::MouseEvent> wheels;
  for (const auto& e : rec_.mouse)
    if (e.type == tessar::sys::kMouseWheel) wheels.push_back(e);
  ASSERT_EQ(wheels.size(), 2u);
  EXPECT_EQ(wheels[0].wheelDeltaY, 120);
  EXPECT_EQ(wheels[0].wheelDeltaX, 0);
  EXPECT_EQ(wheels[1].wheelDeltaY, -120);
  EXPECT_EQ(wheels[1].wheelDeltaX, 0);
  // Wheel messages carry screen coordinates.
  EXPECT_EQ(wheels[0].x, 250);
  EXPECT_EQ(wheels[0].y, 200);
  EXPECT_EQ(wheels[0].button, 0);

  // Horizontal wheel, as the message reports it.
  rec_.Clear();
  // The delta is the high word of wParam read as a signed 16-bit value, so -240 cast to WORD comes
  // back as -240 in wheelDeltaX.
  WindowMessage h{WM_MOUSEHWHEEL, MAKEWPARAM(0, static_cast<WORD>(-240)), MAKELPARAM(250, 200), 0};
  ASSERT_TRUE(window_.Send(h));
  ASSERT_FALSE(rec_.mouse.empty());
  EXPECT_EQ(rec_.mouse.back().type, tessar::sys::kMouseWheel);
  EXPECT_EQ(rec_.mouse.back().wheelDeltaX, -240);
  EXPECT_EQ(rec_.mouse.back().wheelDeltaY, 0);
}

TEST_F(WindowInputTest, ButtonMessagesTable) {
  struct Row {
    UINT message;
    WPARAM keys;
    const char* slot;  // NULL: no event
    int type;
    int button;
    int buttons;
  };
  // For each message the table gives the slot, the type, the button that changed and the button
  // state built from wParam. Middle and extra buttons raise no event, and a move reports button
  // state but no changed button.
  const Row rows[] = {
      {WM_LBUTTONDOWN, MK_LBUTTON, "mousedown", 2, 0x100000, 0x100000},
      {WM_LBUTTONUP, 0, "mouseup", 3, 0x100000, 0},
      {WM_RBUTTONDOWN, MK_RBUTTON | MK_LBUTTON, "mousedown", 2, 0x200000, 0x300000},
      {WM_RBUTTONUP, MK_LBUTTON, "mouseup", 3, 0x200000, 0x100000},
      {WM_LBUTTONDBLCLK, MK_LBUTTON, "mousedouble", 5, 0x100000, 0x100000},
      {WM_RBUTTONDBLCLK, MK_RBUTTON, "mousedouble", 5, 0x200000, 0x200000},
      {WM_MOUSEMOVE, MK_MBUTTON | MK_XBUTTON1 | MK_XBUTTON2 | MK_SHIFT | MK_CONTROL, "mousemove", 1,
       0, 0x1C00000},
      {WM_MBUTTONDOWN, MK_MBUTTON, nullptr, 0, 0, 0},
      {WM_MBUTTONUP, 0, nullptr, 0, 0, 0},
      {WM_XBUTTONDOWN, MAKEWPARAM(MK_XBUTTON1, XBUTTON1), nullptr, 0, 0, 0},
      {WM_MBUTTONDBLCLK, MK_MBUTTON, nullptr, 0, 0, 0},
  };
  // With tracking already true, no message adds an enter event, so each row yields at most one log
  // entry.
  window_.tracking = true;  // leave enter/leave out of this table
  for (const Row& row : rows) {
    rec_.Clear();
    // x is -5 packed as a WORD, so getting -5 back shows that the coordinate is read as signed.
    WindowMessage m{row.message, row.keys, MAKELPARAM(static_cast<WORD>(-5), 17), 99};
    ASSERT_TRUE(window_.Send(m)) << std::hex << row.message << " error " << std::dec
                                 << GetLastError();
    EXPECT_EQ(m.result, 0) << std::hex << row.message;
    const std::vector<std::string> log = MouseLog();
    if (row.slot == nullptr) {
      // Rows with no slot must leave the mouse log empty.
      EXPECT_TRUE(log.empty()) << std::hex << row.message << " gave " << log.front();
      continue;
    }
    ASSERT_EQ(log.size(), 1u) << std::hex << row.message << " gave " << log.back();
    EXPECT_EQ(log[0], row.slot);
    const tessar::sys::MouseEvent& e = rec_.mouse[0];
    EXPECT_EQ(e.type, row.type) << std::hex << row.message;
    EXPECT_EQ(e.button, row.button) << std::hex << row.message;
    EXPECT_EQ(e.buttons, row.buttons) << std::hex << row.message;
    EXPECT_EQ(e.x, -5);
    EXPECT_EQ(e.y, 17);
    EXPECT_EQ(e.wheelDeltaX, 0);
    EXPECT_EQ(e.wheelDeltaY, 0);
  }
}

TEST_F(WindowInputTest, CtrlAGivesModifiedKeyAndControlCharacter) {
  // Real key input goes through translation, so Ctrl+A yields the control character 0x01.
  Key(VK_CONTROL, true);
  Key('A', true);
  ASSERT_TRUE(PumpUntil([&] { return !rec_.chars.empty(); }));
  Key('A', false);
  Key(VK_CONTROL, false);
  ASSERT_TRUE(PumpUntil([&] {
    return !rec_.keys.empty() && rec_.keys.back().type == tessar::sys::kKeyUp &&
           (rec_.keys.back().key & 0xFFFF) == VK_CONTROL;
  }));
  bool sawKeyDownA = false;
  for (const auto& k : rec_.keys) {
    if (k.type == tessar::sys::kKeyDown && (k.key & 0xFFFF) == 'A') {
      // The low word is 'A', and the bits above carry the modifier that was held.
      EXPECT_EQ(k.key, 0x20041);
      sawKeyDownA = true;
    }
  }
  EXPECT_TRUE(sawKeyDownA);
  ASSERT_EQ(rec_.chars.size(), 1u);
  EXPECT_EQ(rec_.chars[0], L'\x01');
  // After all keys are up no modifier is reported.
  EXPECT_EQ(rec_.keys.back().key, VK_CONTROL);
}

TEST_F(WindowInputTest, PlainAndShiftedKeys) {
  Key('B', true);
  Key('B', false);
  ASSERT_TRUE(PumpUntil([&] { return rec_.Count("keyup") >= 1; }));
  ASSERT_GE(rec_.keys.size(), 2u);
  EXPECT_EQ(rec_.keys[0].type, tessar::sys::kKeyDown);
  EXPECT_EQ(rec_.keys[0].key, 'B');
  EXPECT_EQ(rec_.keys[1].type, tessar::sys::kKeyUp);
  EXPECT_EQ(rec_.keys[1].key, 'B');
  ASSERT_EQ(rec_.chars.size(), 1u);
  EXPECT_EQ(rec_.chars[0], L'b');

  rec_.Clear();
  Key(VK_SHIFT, true);
  Key('B', true);
  ASSERT_TRUE(PumpUntil([&] { return !rec_.chars.empty(); }));
  Key('B', false);
  Key(VK_SHIFT, false);
  // This wait is not asserted; the checks below run on whatever has arrived.
  PumpUntil([&] { return rec_.Count("keyup") >= 2; });
  bool saw = false;
  for (const auto& k : rec_.keys) {
    if (k.type == tessar::sys::kKeyDown && (k.key & 0xFFFF) == 'B') {
      // With Shift held, the bits above the low word differ from the Ctrl case, and the character
      // is upper case.
      EXPECT_EQ(k.key, 0x10042);
      saw = true;
    }
  }
  EXPECT_TRUE(saw);
  EXPECT_EQ(rec_.chars[0], L'B');
}

TEST_F(WindowInputTest, OtherKeyMessagesRaiseNoKeyEvent) {
  // System keys and dead characters go to the default procedure.
  WindowMessage sys{WM_SYSKEYDOWN, 'Q', 0, 0};
  ASSERT_TRUE(window_.Send(sys));
  WindowMessage dead{WM_DEADCHAR, L'^', 0, 0};
  ASSERT_TRUE(window_.Send(dead));
  EXPECT_TRUE(rec_.keys.empty());
  EXPECT_TRUE(rec_.chars.empty());
  // WM_CHAR hands over the code unit as it is, surrogates included.
  WindowMessage c{WM_CHAR, 0xD83D, 0, 7};
  ASSERT_TRUE(window_.Send(c));
  // The handled WM_CHAR is answered with result 0.
  EXPECT_EQ(c.result, 0);
  ASSERT_EQ(rec_.chars.size(), 1u);
  EXPECT_EQ(rec_.chars[0], static_cast<wchar_t>(0xD83D));
}

}  // namespace
