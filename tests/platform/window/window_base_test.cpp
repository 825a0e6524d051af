/*
 * Tests WindowBase, which binds an object to a native window through GWLP_USERDATA. It turns the
 * messages it lists into events on its handler slots and keeps x, y, width, height and showState
 * in step with the window. Most tests attach a Recorder to log the events raised and create a
 * window with CreateTestWindow. They then either Send a WindowMessage directly or cause real
 * system messages through Win32 calls, and check the log, the stored fields and the message
 * results. Handlers that set cancel make creation fail, keep the window on close and refuse move
 * or size changes; messages without their own slot go to onMessage and then, if unhandled, to the
 * default procedure.
 */
#include "platform/window/window_base.h"

#include <gtest/gtest.h>

#include "window_test_support.h"

namespace {

using namespace window_test;
using tessar::sys::CancelArgs;
using tessar::sys::ChangeArgs;
using tessar::sys::EventArgs;
using tessar::sys::MarginArgs;
using tessar::sys::MessageArgs;
using tessar::sys::MinMaxArgs;
using tessar::sys::WindowMessage;
using tessar::utils::EventAdapter;

// Sets `cancel` on every event it receives.
class Refuser : public EventHandler<CancelArgs&> {
 public:
  // Refuser counts its calls so a test can tell that the handler ran exactly once.
  void Invoke(BaseObject*, CancelArgs& args) override {
    ++calls;
    args.cancel = true;
  }
  int calls = 0;
};

TEST(WindowBaseTest, CreationRaisesCreateMoveSizeAndStoresGeometry) {
  Recorder rec;
  WindowBase window;
  rec.Attach(window);
  ASSERT_TRUE(CreateTestWindow(window, 40, 50, 320, 240));
  ASSERT_NE(window.GetHandle(), nullptr);
  ASSERT_GE(rec.log.size(), 3u);
  // Creation raises create, then move, then size, ahead of anything else in the log.
  EXPECT_EQ(rec.log[0], "create");
  EXPECT_EQ(rec.log[1], "move");
  EXPECT_EQ(rec.log[2], "size");
  EXPECT_EQ(window.x, 40);
  EXPECT_EQ(window.y, 50);
  EXPECT_EQ(window.width, 320);
  EXPECT_EQ(window.height, 240);
  EXPECT_EQ(window.cursorKind, tessar::sys::kCursorArrow);
  // The object is bound through the user data.
  EXPECT_EQ(GetWindowLongPtrW(window.GetHandle(), GWLP_USERDATA),
            reinterpret_cast<LONG_PTR>(static_cast<WindowBase*>(&window)));
}

TEST(WindowBaseTest, CancelledCreationFails) {
  WindowBase window;
  Refuser refuser;
  window.onCreate = &refuser;
  ASSERT_TRUE(tessar::sys::RegisterWindowClass());
  tessar::sys::CreateParams params;
  params.style = WS_OVERLAPPEDWINDOW;
  // onCreate sets cancel, so Create returns false and no handle is kept.
  EXPECT_FALSE(window.Create("refused", 0, 0, 100, 100, params));
  EXPECT_EQ(refuser.calls, 1);
  EXPECT_EQ(window.GetHandle(), nullptr);
}

TEST(WindowBaseTest, CancelledCloseKeepsTheWindow) {
  Refuser refuser;
  Recorder rec;
  WindowBase window;
  rec.Attach(window);
  window.onClose = &refuser;
  ASSERT_TRUE(CreateTestWindow(window, 10, 10, 200, 150));
  HWND hwnd = window.GetHandle();
  WindowMessage m{WM_CLOSE, 0, 0, 0};
  // Send delivers WM_CLOSE at once, so the refusal has already happened when the window is
  // checked.
  EXPECT_TRUE(window.Send(m));
  EXPECT_EQ(refuser.calls, 1);
  EXPECT_TRUE(IsWindow(hwnd));
  EXPECT_EQ(window.GetHandle(), hwnd);
  EXPECT_EQ(rec.Count("destroy"), 0);
}

TEST(WindowBaseTest, CloseWithoutHandlerDestroysAndUnbinds) {
  Recorder rec;
  WindowBase window;
  rec.Attach(window);
  // With no close handler, WM_CLOSE destroys the window, raises destroy once and clears the stored
  // handle.
  window.onClose = nullptr;
  ASSERT_TRUE(CreateTestWindow(window, 10, 10, 200, 150));
  HWND hwnd = window.GetHandle();
  WindowMessage m{WM_CLOSE, 0, 0, 0};
  EXPECT_TRUE(window.Send(m));
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_EQ(rec.Count("destroy"), 1);
  EXPECT_EQ(window.GetHandle(), nullptr);
  // Without a window Send fails, and the object can make a new one.
  WindowMessage again{WM_NULL, 0, 0, 0};
  EXPECT_FALSE(window.Send(again));
  rec.Clear();
  ASSERT_TRUE(CreateTestWindow(window, 10, 10, 200, 150));
  // The log was cleared, so this first entry shows that the second creation raised create again.
  EXPECT_EQ(rec.log.front(), "create");
}

TEST(WindowBaseTest, DestructorDestroysTheWindow) {
  HWND hwnd = nullptr;
  std::vector<std::string> log;
  NamedHandler<EventArgs&> destroyed("destroy", &log);
  {
    // The window lives in an inner scope so that its destructor runs before the checks; the
    // destructor destroys the native window and raises onDestroy.
    WindowBase window;
    window.onDestroy = &destroyed;
    ASSERT_TRUE(CreateTestWindow(window, 10, 10, 100, 100));
    hwnd = window.GetHandle();
    ASSERT_TRUE(IsWindow(hwnd));
  }
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_EQ(log, std::vector<std::string>{"destroy"});
}

TEST(WindowBaseTest, SetCursorOverClientIsAnsweredWithoutTouchingTheCursor) {
  WindowBase window;
  ASSERT_TRUE(CreateTestWindow(window, 10, 10, 200, 150));
  // The hand cursor is set first, so an unchanged GetCursor shows that the client-area
  // WM_SETCURSOR returned 1 without setting a cursor.
  HCURSOR hand = LoadCursorW(nullptr, IDC_HAND);
  SetCursor(hand);
  // WM_SETCURSOR carries the hit-test code in the low word of lParam and the mouse message in the
  // high word.
  WindowMessage client{WM_SETCURSOR, reinterpret_cast<WPARAM>(window.GetHandle()),
                       MAKELPARAM(HTCLIENT, WM_MOUSEMOVE), 0};
  ASSERT_TRUE(window.Send(client));
  EXPECT_EQ(client.result, 1);
  EXPECT_EQ(GetCursor(), hand);

  // Over the frame the default procedure picks the sizing cursor.
  WindowMessage frame{WM_SETCURSOR, reinterpret_cast<WPARAM>(window.GetHandle()),
                      MAKELPARAM(HTLEFT, WM_MOUSEMOVE), 0};
  ASSERT_TRUE(window.Send(frame));
  EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, IDC_SIZEWE));
}

TEST(WindowBaseTest, CursorKindIsAppliedOnPointerMoves) {
  struct Row {
    int kind;
    LPCWSTR id;  // NULL: no cursor; kUnchanged: the previous one stays
  };
  // kUnchanged is only compared by pointer and is never passed to LoadCursorW.
  const LPCWSTR kUnchanged = MAKEINTRESOURCEW(1);
  // Each row pairs a cursorKind with the cursor a move should leave. Kind 0 clears the cursor,
  // kinds 1 to 6 load stock cursors, and 7 and -1 keep the previous one.
  const Row rows[] = {
      {0, nullptr}, {1, IDC_ARROW},    {2, IDC_HAND},   {3, IDC_IBEAM},   {4, IDC_WAIT},
      {5, IDC_NO},  {6, IDC_SIZENWSE}, {7, kUnchanged}, {-1, kUnchanged},
  };
  WindowBase window;
  ASSERT_TRUE(CreateTestWindow(window, 10, 10, 200, 150));
  for (const Row& row : rows) {
    // IDC_APPSTARTING matches no row, so a kept cursor can be told apart from a newly set one.
    HCURSOR before = LoadCursorW(nullptr, IDC_APPSTARTING);
    SetCursor(before);
    window.cursorKind = row.kind;
    WindowMessage move{WM_MOUSEMOVE, 0, MAKELPARAM(5, 5), 0};
    ASSERT_TRUE(window.Send(move));
    EXPECT_EQ(move.result, 0);
    HCURSOR expected = row.id == nullptr      ? nullptr
                       : row.id == kUnchanged ? before
                                              : LoadCursorW(nullptr, row.id);
    EXPECT_EQ(GetCursor(), expected) << "kind " << row.kind;
  }
}

TEST(WindowBaseTest, UnlistedMessagesGoToOnMessage) {
  class Answer : public EventHandler<MessageArgs&> {
   public:
    void Invoke(BaseObject*, MessageArgs& args) override {
      seen = args.message->message;
      // Only WM_APP + 1 is answered; for other messages handled stays false and the default
      // procedure runs.
      if (args.message->message == WM_APP + 1) {
        args.message->result = 42;
        args.handled = true;
      }
    }
    UINT seen = 0;
  } answer;
  WindowBase window;
  window.onMessage = &answer;
  ASSERT_TRUE(CreateTestWindow(window, 10, 10, 200, 150));
  WindowMessage handled{WM_APP + 1, 0, 0, 0};
  ASSERT_TRUE(window.Send(handled));
  EXPECT_EQ(answer.seen, static_cast<UINT>(WM_APP + 1));
  EXPECT_EQ(handled.result, 42);
  // Not handled: the default procedure answers (0 for an application message).
  WindowMessage other{WM_APP + 2, 0, 0, 0};
  ASSERT_TRUE(window.Send(other));
  EXPECT_EQ(answer.seen, static_cast<UINT>(WM_APP + 2));
  EXPECT_EQ(other.result, 0);
  // A listed message never reaches it.
  WindowMessage timer{WM_TIMER, 3, 0, 0};
  ASSERT_TRUE(window.Send(timer));
  EXPECT_EQ(answer.seen, static_cast<UINT>(WM_APP + 2));
}

TEST(WindowBaseTest, ActivationValues) {
  struct Row {
    WPARAM wParam;
    ActivateParam expected;
  };
  // The activation state is the low word of wParam. MAKEWPARAM(WA_ACTIVE, 1) also sets the high
  // (minimized) word and still gives kActive, while the unknown value 7 gives kInactive.
  const Row rows[] = {{WA_INACTIVE, tessar::sys::kInactive},
                      {WA_ACTIVE, tessar::sys::kActive},
                      {WA_CLICKACTIVE, tessar::sys::kClickActive},
                      {MAKEWPARAM(WA_ACTIVE, 1), tessar::sys::kActive},
                      {7, tessar::sys::kInactive}};
  Recorder rec;
  WindowBase window;
  ASSERT_TRUE(CreateTestWindow(window, 10, 10, 200, 150));
  rec.Attach(window);
  for (const Row& row : rows) {
    rec.Clear();
    WindowMessage m{WM_ACTIVATE, row.wParam, 0, 0};
    ASSERT_TRUE(window.Send(m));
    ASSERT_FALSE(rec.activations.empty()) << row.wParam;
    EXPECT_EQ(rec.activations.front(), row.expected) << row.wParam;
  }
}

TEST(WindowBaseTest, EnableDisableAndTimerEvents) {
  Recorder rec;
  WindowBase window;
  ASSERT_TRUE(CreateTestWindow(window, 10, 10, 200, 150));
  rec.Attach(window);
  // EnableWindow sends WM_ENABLE each time the state changes, which gives one disable event and
  // one enable event.
  EnableWindow(window.GetHandle(), FALSE);
  EnableWindow(window.GetHandle(), TRUE);
  EXPECT_EQ(rec.Count("disable"), 1);
  EXPECT_EQ(rec.Count("enable"), 1);

  // Without a callback, SetTimer posts WM_TIMER with id 7 to the window, so messages must be
  // pumped before the handler sees it.
  ASSERT_NE(SetTimer(window.GetHandle(), 7, 10, nullptr), 0u);
  EXPECT_TRUE(PumpUntil([&] { return !rec.timers.empty(); }));
  KillTimer(window.GetHandle(), 7);
  ASSERT_FALSE(rec.timers.empty());
  EXPECT_EQ(rec.timers.front(), 7u);
}

TEST(WindowBaseTest, PaintGivesTheUpdateRectangle) {
  Recorder rec;
  WindowBase window;
  ASSERT_TRUE(CreateTestWindow(window, 10, 10, 200, 150));
  // This first UpdateWindow handles the paint left over from creation, so the recorder sees only
  // the rectangle invalidated below.
  UpdateWindow(window.GetHandle());
  rec.Attach(window);
  RECT area = {10, 20, 60, 70};
  // The update region is exactly the 10,20 to 60,70 rectangle, and PaintArgs reports it as left,
  // top, right, bottom.
  InvalidateRect(window.GetHandle(), &area, FALSE);
  UpdateWindow(window.GetHandle());
  ASSERT_EQ(rec.paints.size(), 1u);
  const tessar::sys::PaintArgs& p = rec.paints.front();
  EXPECT_NE(p.dc, nullptr);
  EXPECT_EQ(p.left, 10);
  EXPECT_EQ(p.top, 20);
  EXPECT_EQ(p.right, 60);
  EXPECT_EQ(p.bottom, 70);
  // The paint validated the area: nothing is left to paint.
  EXPECT_FALSE(GetUpdateRect(window.GetHandle(), nullptr, FALSE));
}

TEST(WindowBaseTest, PaintWithoutHandlerValidates) {
  WindowBase window;
  ASSERT_TRUE(CreateTestWindow(window, 10, 10, 200, 150));
  // Even without an onPaint handler the area must be validated; otherwise GetUpdateRect stays true
  // and WM_PAINT keeps coming.
  InvalidateRect(window.GetHandle(), nullptr, FALSE);
  UpdateWindow(window.GetHandle());
  EXPECT_FALSE(GetUpdateRect(window.GetHandle(), nullptr, FALSE));
}

TEST(WindowBaseTest, PositionChangesRaiseMoveAndSizeOnce) {
  Recorder rec;
  WindowBase window;
  ASSERT_TRUE(CreateTestWindow(window, 10, 10, 200, 150));
  rec.Attach(window);
  // SWP_NOSIZE only moves the window, so only move fires; the next call, with SWP_NOMOVE, only
  // resizes it.
  SetWindowPos(window.GetHandle(), nullptr, 30, 40, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  EXPECT_EQ(rec.Count("move"), 1);
  EXPECT_EQ(rec.Count("size"), 0);
  EXPECT_EQ(window.x, 30);
  EXPECT_EQ(window.y, 40);
  SetWindowPos(window.GetHandle(), nullptr, 0, 0, 250, 180, SWP_NOMOVE | SWP_NOZORDER);
  EXPECT_EQ(rec.Count("move"), 1);
  EXPECT_EQ(rec.Count("size"), 1);
  EXPECT_EQ(window.width, 250);
  EXPECT_EQ(window.height, 180);
  // The same place again changes nothing.
  SetWindowPos(window.GetHandle(), nullptr, 30, 40, 250, 180, SWP_NOZORDER);
  EXPECT_EQ(rec.Count("move"), 1);
  EXPECT_EQ(rec.Count("size"), 1);
}

// ChangeHandler either cancels or writes its pair into the proposed value. Tests read that pair as
// a position for onMoving and as a size for onSizing.
class ChangeHandler : public EventHandler<ChangeArgs&> {
 public:
  void Invoke(BaseObject*, ChangeArgs& args) override {
    if (cancel) {
      args.cancel = true;
    } else {
      args.value->first = first;
      args.value->second = second;
    }
  }
  bool cancel = false;
  int first = 0;
  int second = 0;
};

TEST(WindowBaseTest, MovingAndSizingHandlersChangeOrRefuse) {
  ChangeHandler moving;
  ChangeHandler sizing;
  WindowBase window;
  ASSERT_TRUE(CreateTestWindow(window, 10, 10, 200, 150));
  window.onMoving = &moving;
  window.onSizing = &sizing;

  moving.first = 70;
  moving.second = 80;
  sizing.first = 210;
  sizing.second = 160;
  // The request for 5,5 at 300x300 is replaced by the handlers' 70,80 at 210x160.
  SetWindowPos(window.GetHandle(), nullptr, 5, 5, 300, 300, SWP_NOZORDER);
  RECT r;
  GetWindowRect(window.GetHandle(), &r);
  EXPECT_EQ(r.left, 70);
  EXPECT_EQ(r.top, 80);
  EXPECT_EQ(r.right - r.left, 210);
  EXPECT_EQ(r.bottom - r.top, 160);

  moving.cancel = true;
  sizing.cancel = true;
  // With both handlers cancelling, the same request leaves the window and the stored x and width
  // at 70 and 210.
  SetWindowPos(window.GetHandle(), nullptr, 5, 5, 300, 300, SWP_NOZORDER);
  GetWindowRect(window.GetHandle(), &r);
  EXPECT_EQ(r.left, 70);
  EXPECT_EQ(r.top, 80);
  EXPECT_EQ(r.right - r.left, 210);
  EXPECT_EQ(window.x, 70);
  EXPECT_EQ(window.width, 210);
}

TEST(WindowBaseTest, MinimiseAndRestoreRaiseOneEventEach) {
  Recorder rec;
  WindowBase window;
  ASSERT_TRUE(CreateTestWindow(window, 10, 10, 200, 150));
  rec.Attach(window);
  ShowWindow(window.GetHandle(), SW_MINIMIZE);
  // Pumping for 100 ms lets the messages caused by the show change be handled before the checks.
  PumpFor(100);
  EXPECT_EQ(window.showState, tessar::sys::kShowMinimized);
  EXPECT_EQ(rec.Count("minimize"), 1);
  ShowWindow(window.GetHandle(), SW_RESTORE);
  PumpFor(100);
  EXPECT_EQ(window.showState, tessar::sys::kShowNormal);
  EXPECT_EQ(rec.Count("minimize"), 1);
  EXPECT_EQ(rec.Count("restore"), 1);
  ShowWindow(window.GetHandle(), SW_MAXIMIZE);
  PumpFor(100);
  EXPECT_EQ(window.showState, tessar::sys::kShowMaximized);
  EXPECT_EQ(rec.Count("maximize"), 1);
  ShowWindow(window.GetHandle(), SW_RESTORE);
  PumpFor(100);
  // Each change raises one event: minimize stays at 1, and restore counts each return from
  // minimized or maximized.
  EXPECT_EQ(rec.Count("restore"), 2);
  EXPECT_EQ(rec.Count("minimize"), 1);
}

TEST(WindowBaseTest, ZeroMarginsMakeTheWholeWindowClient) {
  class NoFrame : public EventHandler<MarginArgs&> {
   public:
    void Invoke(BaseObject*, MarginArgs& m) override {
      ++calls;
      // proposedTop keeps the top margin that was offered before all four margins are set to zero.
      proposedTop = *m.top;
      *m.left = *m.top = *m.right = *m.bottom = 0;
    }
    int calls = 0;
    int proposedTop = -1;
  } noFrame;
  WindowBase framed;
  ASSERT_TRUE(CreateTestWindow(framed, 10, 10, 200, 150));
  RECT client;
  GetClientRect(framed.GetHandle(), &client);
  EXPECT_LT(client.bottom, 150);  // the caption takes room

  WindowBase window;
  window.onNcCalcSize = &noFrame;
  ASSERT_TRUE(CreateTestWindow(window, 10, 10, 200, 150));
  EXPECT_GE(noFrame.calls, 1);
  EXPECT_GT(noFrame.proposedTop, 0);  // what the caption would have taken
  GetClientRect(window.GetHandle(), &client);
  // With zero margins the client area is the full 200x150 window.
  EXPECT_EQ(client.right, 200);
  EXPECT_EQ(client.bottom, 150);
}

TEST(WindowBaseTest, MinMaxLimitsAreWrittenBack) {
  class Limit : public EventHandler<MinMaxArgs&> {
   public:
    void Invoke(BaseObject*, MinMaxArgs& m) override {
      // Only the minimum track size is written; the rest of MINMAXINFO keeps what the message
      // carried.
      m.minTrackSize->x = 150;
      m.minTrackSize->y = 120;
    }
  } limit;
  WindowBase window;
  window.onMinMaxInfo = &limit;
  ASSERT_TRUE(CreateTestWindow(window, 10, 10, 200, 150));
  // WM_GETMINMAXINFO carries a MINMAXINFO pointer in lParam, so the handler's writes land in info.
  MINMAXINFO info = {};
  WindowMessage m{WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info), 0};
  ASSERT_TRUE(window.Send(m));
  EXPECT_EQ(m.result, 0);
  EXPECT_EQ(info.ptMinTrackSize.x, 150);
  EXPECT_EQ(info.ptMinTrackSize.y, 120);
}

TEST(WindowBaseTest, SendReportsAWindowThatIsGone) {
  WindowBase window;
  WindowMessage m{WM_NULL, 0, 0, 0};
  EXPECT_FALSE(window.Send(m));  // never created
  ASSERT_TRUE(CreateTestWindow(window, 10, 10, 100, 100));
  EXPECT_TRUE(window.Send(m));
  // Destroy clears the handle, and Send with no window returns false.
  window.Destroy();
  EXPECT_EQ(window.GetHandle(), nullptr);
  EXPECT_FALSE(window.Send(m));
}

}  // namespace

namespace {

// A handler that calls SetLastError must not make Send report failure; both a handle error and
// access denied are tried.
TEST(WindowBaseTest, ErrorsLeftByHandlersDoNotFailTheSend) {
  class Clobber : public window_test::EventHandler<tessar::sys::MessageArgs&> {
   public:
    void Invoke(window_test::BaseObject*, tessar::sys::MessageArgs& args) override {
      if (args.message->message != WM_APP + 3) return;
      SetLastError(error);
      args.handled = true;
    }
    DWORD error = ERROR_INVALID_WINDOW_HANDLE;
  } clobber;
  window_test::WindowBase window;
  window.onMessage = &clobber;
  ASSERT_TRUE(window_test::CreateTestWindow(window, 10, 10, 100, 100));
  tessar::sys::WindowMessage m{WM_APP + 3, 0, 0, 0};
  EXPECT_TRUE(window.Send(m));
  clobber.error = ERROR_ACCESS_DENIED;
  EXPECT_TRUE(window.Send(m));
}

}  // namespace
