/*
 * Exercises DialogBase's modal run and its end and close paths against real windows on the test
 * thread. Most tests post WM_APP to the dialog before calling ShowModal, so the message arrives
 * inside the modal loop. There an AppMessages handler records state, requests the end with Accept
 * or Reject, and posts WM_NULL so the loop receives one more message after the request. Afterwards
 * the tests check ShowModal's return value, the ended flag, the owner's enabled and active state,
 * and the dialog's visibility. The close tests send WM_SYSCOMMAND directly or type Alt+F4 through
 * the keyboard path and check that neither reaches onClose.
 */
#include "platform/window/dialog_base.h"

#include <gtest/gtest.h>

#include "platform/window/message_loop.h"
#include "window_test_support.h"

namespace {

using namespace window_test;
using tessar::sys::CancelArgs;
using tessar::sys::DialogBase;
using tessar::sys::EventArgs;
using tessar::sys::MessageArgs;
using tessar::sys::WindowMessage;

// Runs a function for each WM_APP message the window receives.
class AppMessages : public EventHandler<MessageArgs&> {
 public:
  // The dialog holds only a pointer to this handler through onMessage, so it is declared before
  // the window is used and lives until the test ends.
  explicit AppMessages(std::function<void(WPARAM)> f) : f_(std::move(f)) {}
  // Only WM_APP is marked handled and forwarded with its wParam. Every other message returns with
  // handled untouched, leaving it to the dialog's normal processing.
  void Invoke(BaseObject*, MessageArgs& args) override {
    if (args.message->message != WM_APP) return;
    args.handled = true;
    f_(args.message->wParam);
  }

 private:
  std::function<void(WPARAM)> f_;
};

// Counts onClose calls without cancelling, so a zero count shows the close path never reached the
// event.
class CountingClose : public EventHandler<CancelArgs&> {
 public:
  void Invoke(BaseObject*, CancelArgs&) override { ++calls; }
  int calls = 0;
};

// No WS_VISIBLE here: tests that need the window shown at creation add it themselves.
const DWORD kDialogStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU;

// With no window, ShowModal runs no loop and returns the current result as is.
TEST(DialogBaseTest, ShowModalWithoutWindowReturnsTheResult) {
  DialogBase dialog;
  dialog.result = 7;
  EXPECT_EQ(dialog.ShowModal(), 7);
}

// Reject with no onReject handler sets result to -1 and ends the run. The dialog is hidden rather
// than destroyed, and the loop is gone afterwards, so CurrentLoop is null.
TEST(DialogBaseTest, RejectWithoutHandlerEndsWithMinusOne) {
  DialogBase dialog;
  ASSERT_TRUE(CreateTestWindow(dialog, 100, 100, 200, 150, kDialogStyle));
  AppMessages app([&](WPARAM) {
    dialog.Reject();
    PostMessageW(dialog.GetHandle(), WM_NULL, 0, 0);
  });
  dialog.onMessage = &app;
  DestroyAtExit guard(dialog);
  PostMessageW(dialog.GetHandle(), WM_APP, 0, 0);
  EXPECT_EQ(dialog.ShowModal(), -1);
  EXPECT_TRUE(dialog.ended);
  EXPECT_FALSE(IsWindowVisible(dialog.GetHandle()));
  EXPECT_TRUE(IsWindow(dialog.GetHandle()));  // hidden, not destroyed
  EXPECT_EQ(tessar::sys::CurrentLoop(), nullptr);
}

// Accept replaces the preset 5 with 0. The owner is disabled only while the run lasts, then
// enabled again and made active.
TEST(DialogBaseTest, ModalRunDisablesTheOwnerAndActivatesItAfterwards) {
  WindowBase owner;
  ASSERT_TRUE(CreateTestWindow(owner, 50, 50, 400, 300));
  Focus(owner.GetHandle());
  DialogBase dialog;
  ASSERT_TRUE(CreateTestWindow(dialog, 100, 100, 200, 150, kDialogStyle, &owner));
  ASSERT_EQ(GetWindow(dialog.GetHandle(), GW_OWNER), owner.GetHandle());
  bool ownerEnabledDuring = true;
  bool dialogVisibleDuring = false;
  AppMessages app([&](WPARAM) {
    ownerEnabledDuring = IsWindowEnabled(owner.GetHandle()) != FALSE;
    dialogVisibleDuring = IsWindowVisible(dialog.GetHandle()) != FALSE;
    dialog.Accept();
    PostMessageW(dialog.GetHandle(), WM_NULL, 0, 0);
  });
  dialog.onMessage = &app;
  DestroyAtExit guard(dialog);
  dialog.result = 5;
  PostMessageW(dialog.GetHandle(), WM_APP, 0, 0);
  EXPECT_EQ(dialog.ShowModal(), 0);
  EXPECT_FALSE(ownerEnabledDuring);
  EXPECT_TRUE(dialogVisibleDuring);
  EXPECT_TRUE(IsWindowEnabled(owner.GetHandle()));
  EXPECT_EQ(GetActiveWindow(), owner.GetHandle());
  EXPECT_FALSE(IsWindowVisible(dialog.GetHandle()));
}

// With handlers connected, Accept and Reject only raise their events: result keeps 3, ended stays
// false, and the sender passed on is the dialog itself.
TEST(DialogBaseTest, ConnectedHandlersReplaceTheDefaultEnd) {
  struct Owner {
    void OnAccept(BaseObject* sender, EventArgs) {
      ++accepts;
      this->sender = sender;
    }
    void OnReject(BaseObject*, EventArgs) { ++rejects; }
    int accepts = 0;
    int rejects = 0;
    BaseObject* sender = nullptr;
  } owner;
  tessar::utils::EventAdapter<Owner, EventArgs> accept;
  tessar::utils::EventAdapter<Owner, EventArgs> reject;
  accept.Bind(&owner, &Owner::OnAccept);
  reject.Bind(&owner, &Owner::OnReject);
  DialogBase dialog;
  dialog.onAccept = &accept;
  dialog.onReject = &reject;
  dialog.result = 3;
  dialog.Accept();
  dialog.Reject();
  EXPECT_EQ(owner.accepts, 1);
  EXPECT_EQ(owner.rejects, 1);
  EXPECT_EQ(owner.sender, static_cast<BaseObject*>(&dialog));
  EXPECT_EQ(dialog.result, 3);
  EXPECT_FALSE(dialog.ended);
}

// A directly sent SC_CLOSE sets result 0 (replacing the preset 77) without raising onClose or
// destroying the window, while SC_MINIMIZE still takes effect.
TEST(DialogBaseTest, SystemCloseCommandIsSwallowed) {
  CountingClose close;
  DialogBase dialog;
  dialog.onClose = &close;
  ASSERT_TRUE(CreateTestWindow(dialog, 100, 100, 200, 150, kDialogStyle | WS_VISIBLE));
  WindowMessage m{WM_SYSCOMMAND, SC_CLOSE, 0, 77};
  ASSERT_TRUE(dialog.Send(m));
  EXPECT_EQ(m.result, 0);
  EXPECT_EQ(close.calls, 0);
  EXPECT_TRUE(IsWindow(dialog.GetHandle()));
  // Other system commands still work.
  WindowMessage minimize{WM_SYSCOMMAND, SC_MINIMIZE, 0, 0};
  ASSERT_TRUE(dialog.Send(minimize));
  PumpFor(50);
  EXPECT_TRUE(IsIconic(dialog.GetHandle()));
}

// Alt+F4 through the real keyboard path: a plain window closes, a dialog
// ignores it.
TEST(DialogBaseTest, AltF4IsIgnoredByADialogOnly) {
  // Alt down, F4 down and up, Alt up, in the order a user would press them.
  auto altF4 = [] {
    Key(VK_MENU, true);
    Key(VK_F4, true);
    Key(VK_F4, false);
    Key(VK_MENU, false);
  };
  WindowBase plain;
  CountingClose plainClose;
  ASSERT_TRUE(CreateTestWindow(plain, 100, 100, 200, 150, kDialogStyle | WS_VISIBLE));
  plain.onClose = &plainClose;
  DestroyAtExit plainGuard(plain);
  Focus(plain.GetHandle());
  altF4();
  // On the plain window the close reaches onClose and the window is destroyed, clearing its
  // handle.
  EXPECT_TRUE(PumpUntil([&] { return plainClose.calls > 0; }));
  EXPECT_EQ(plain.GetHandle(), nullptr);

  DialogBase dialog;
  CountingClose dialogClose;
  ASSERT_TRUE(CreateTestWindow(dialog, 100, 100, 200, 150, kDialogStyle | WS_VISIBLE));
  dialog.onClose = &dialogClose;
  DestroyAtExit dialogGuard(dialog);
  Focus(dialog.GetHandle());
  altF4();
  // There is nothing to wait for on the dialog, so it pumps a fixed 300 ms and then checks that
  // nothing happened.
  PumpFor(300);
  EXPECT_EQ(dialogClose.calls, 0);
  EXPECT_TRUE(IsWindow(dialog.GetHandle()));
}

// An owner that wants Alt+F4 to act gets the system close command as an
// event; the command still neither closes nor ends the dialog by itself.
TEST(DialogBaseTest, SystemCloseGoesToItsHandlerWhenOneIsSet) {
  // With onSystemClose set, each SC_CLOSE, whether sent or typed, raises it exactly once. onClose
  // still never runs, and the dialog neither ends nor is destroyed.
  struct Owner {
    void OnSystemClose(BaseObject*, EventArgs&) { ++calls; }
    int calls = 0;
  } owner;
  tessar::utils::EventAdapter<Owner, EventArgs&> adapter;
  adapter.Bind(&owner, &Owner::OnSystemClose);
  CountingClose close;
  DialogBase dialog;
  dialog.onClose = &close;
  dialog.onSystemClose = &adapter;
  ASSERT_TRUE(CreateTestWindow(dialog, 100, 100, 200, 150, kDialogStyle | WS_VISIBLE));
  DestroyAtExit guard(dialog);
  WindowMessage m{WM_SYSCOMMAND, SC_CLOSE, 0, 77};
  ASSERT_TRUE(dialog.Send(m));
  EXPECT_EQ(m.result, 0);
  EXPECT_EQ(owner.calls, 1);
  // Through the real keyboard path too.
  Focus(dialog.GetHandle());
  Key(VK_MENU, true);
  Key(VK_F4, true);
  Key(VK_F4, false);
  Key(VK_MENU, false);
  EXPECT_TRUE(PumpUntil([&] { return owner.calls == 2; }));
  EXPECT_EQ(close.calls, 0);
  EXPECT_FALSE(dialog.ended);
  EXPECT_TRUE(IsWindow(dialog.GetHandle()));
  // Other system commands do not reach it.
  WindowMessage minimize{WM_SYSCOMMAND, SC_MINIMIZE, 0, 0};
  ASSERT_TRUE(dialog.Send(minimize));
  PumpFor(50);
  // The minimize command left the count at 2.
  EXPECT_EQ(owner.calls, 2);
}

// PostQuitMessage inside the run ends it without Accept or Reject. ShowModal returns the untouched
// 9, ended stays false and the owner is enabled again. WM_QUIT with code 5 is left in the queue
// for whatever loop runs next.
TEST(DialogBaseTest, QuitMessageEndsTheModalRun) {
  WindowBase owner;
  ASSERT_TRUE(CreateTestWindow(owner, 50, 50, 400, 300));
  DialogBase dialog;
  ASSERT_TRUE(CreateTestWindow(dialog, 100, 100, 200, 150, kDialogStyle, &owner));
  AppMessages app([&](WPARAM) { PostQuitMessage(5); });
  dialog.onMessage = &app;
  DestroyAtExit guard(dialog);
  dialog.result = 9;
  PostMessageW(dialog.GetHandle(), WM_APP, 0, 0);
  EXPECT_EQ(dialog.ShowModal(), 9);  // result untouched
  EXPECT_FALSE(dialog.ended);
  EXPECT_TRUE(IsWindowEnabled(owner.GetHandle()));
  MSG msg;
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 5u);
}

// The inner ShowModal, started from a handler of the outer run, reuses the outer MessageLoop,
// raising its depth to 2. It also disables the outer dialog as its owner. Inner's Reject gives -1;
// outer's Accept then gives 0.
TEST(DialogBaseTest, NestedDialogRunsOnTheSameLoop) {
  DialogBase outer;
  DialogBase inner;
  ASSERT_TRUE(CreateTestWindow(outer, 100, 100, 300, 200, kDialogStyle));
  ASSERT_TRUE(CreateTestWindow(inner, 150, 150, 150, 100, kDialogStyle, &outer));
  tessar::sys::MessageLoop* outerLoop = nullptr;
  int innerDepth = 0;
  int innerResult = 0;
  bool outerDisabled = false;
  AppMessages outerApp([&](WPARAM) {
    outerLoop = tessar::sys::CurrentLoop();
    PostMessageW(inner.GetHandle(), WM_APP, 0, 0);
    innerResult = inner.ShowModal();
    outer.Accept();
    PostMessageW(outer.GetHandle(), WM_NULL, 0, 0);
  });
  AppMessages innerApp([&](WPARAM) {
    // -1 records that some loop other than the outer one was current.
    innerDepth = tessar::sys::CurrentLoop() == outerLoop ? outerLoop->depth : -1;
    outerDisabled = IsWindowEnabled(outer.GetHandle()) == FALSE;
    inner.Reject();
    PostMessageW(inner.GetHandle(), WM_NULL, 0, 0);
  });
  outer.onMessage = &outerApp;
  inner.onMessage = &innerApp;
  DestroyAtExit innerGuard(inner);
  DestroyAtExit outerGuard(outer);
  PostMessageW(outer.GetHandle(), WM_APP, 0, 0);
  EXPECT_EQ(outer.ShowModal(), 0);
  ASSERT_NE(outerLoop, nullptr);
  EXPECT_EQ(innerDepth, 2);
  EXPECT_EQ(innerResult, -1);
  EXPECT_TRUE(outerDisabled);
}

// The default WM_CLOSE destroys the window, and the run ends because its window is gone. ShowModal
// returns the untouched 4, and the handle is cleared.
TEST(DialogBaseTest, DestroyedDialogEndsItsModalRun) {
  DialogBase dialog;
  ASSERT_TRUE(CreateTestWindow(dialog, 100, 100, 200, 150, kDialogStyle));
  AppMessages app([&](WPARAM) {
    // Another program's WM_CLOSE takes the default path and destroys it.
    SendMessageW(dialog.GetHandle(), WM_CLOSE, 0, 0);
    PostMessageW(GetDesktopWindow(), WM_NULL, 0, 0);
    // A thread message needs no window, so the loop still receives one after the dialog's handle
    // is no longer valid as a target.
    PostThreadMessageW(GetCurrentThreadId(), WM_NULL, 0, 0);
  });
  dialog.onMessage = &app;
  DestroyAtExit guard(dialog);
  dialog.result = 4;
  PostMessageW(dialog.GetHandle(), WM_APP, 0, 0);
  EXPECT_EQ(dialog.ShowModal(), 4);
  EXPECT_EQ(dialog.GetHandle(), nullptr);
}

}  // namespace
