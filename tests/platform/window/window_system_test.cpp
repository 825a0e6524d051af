// The window class, desktop composition and the taskbar work area.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/window/composition.h"
#include "platform/sys/system_info.h"
#include "platform/window/window_class.h"
#include "platform/window/work_area.h"
#include "window_test_support.h"

namespace {

using namespace window_test;

// Registration is repeatable: a second call still succeeds and raises the counter by exactly one,
// so the counter counts successful calls, not distinct registrations.
TEST(WindowClassTest, RegistersOnceAndCountsEverySuccess) {
  ASSERT_TRUE(tessar::sys::RegisterWindowClass());
  const int before = tessar::sys::WindowClassRegistrations();
  ASSERT_TRUE(tessar::sys::RegisterWindowClass());
  EXPECT_EQ(tessar::sys::WindowClassRegistrations(), before + 1);

  // The class fields are read back from the system, so this checks what is really registered under
  // the name rather than what the code meant to register.
  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof(wc);
  ASSERT_TRUE(GetClassInfoExW(tessar::sys::GetOwnModule(), L"TS_WINDOW", &wc));
  EXPECT_EQ(wc.style, 0x2Bu);
  EXPECT_EQ(wc.lpfnWndProc, &tessar::sys::WindowProc);
  EXPECT_EQ(wc.cbClsExtra, 0);
  EXPECT_EQ(wc.cbWndExtra, 0);
  EXPECT_EQ(wc.hCursor, nullptr);
  EXPECT_EQ(wc.hbrBackground, nullptr);
}

// Four threads register at once; each must succeed and each success must be counted, so the
// counter's increment has to hold under concurrent calls, assuming nothing else registers
// meanwhile.
TEST(WindowClassTest, ConcurrentRegistrationsAllSucceed) {
  const int before = tessar::sys::WindowClassRegistrations();
  std::vector<std::thread> threads;
  std::vector<char> ok(4, 0);
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&ok, i] { ok[i] = tessar::sys::RegisterWindowClass() ? 1 : 0; });
  for (auto& t : threads) t.join();
  for (char c : ok) EXPECT_EQ(c, 1);
  EXPECT_EQ(tessar::sys::WindowClassRegistrations(), before + 4);
}

TEST(WindowProcTest, UnboundWindowGoesToTheDefaultProcedure) {
  ASSERT_TRUE(tessar::sys::RegisterWindowClass());
  // Created without an object: WindowProc has nothing to bind.
  HWND hwnd = CreateWindowExW(0, L"TS_WINDOW", L"unbound", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100,
                              nullptr, nullptr, tessar::sys::GetOwnModule(), nullptr);
  ASSERT_NE(hwnd, nullptr);
  // A zero user-data slot shows no object pointer was stored; WM_SETTEXT still takes effect
  // because an unbound window's messages fall to the default procedure.
  EXPECT_EQ(GetWindowLongPtrW(hwnd, GWLP_USERDATA), 0);
  SendMessageW(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"renamed"));
  wchar_t text[32] = {};
  GetWindowTextW(hwnd, text, 32);
  EXPECT_STREQ(text, L"renamed");
  DestroyWindow(hwnd);
}

TEST(CompositionTest, MissingLibraryReportsNoComposition) {
  // A library that cannot be loaded leaves the wrapper unloaded, and every query on it answers
  // false instead of failing.
  tessar::sys::DwmLibrary missing(L"tessar_no_such_dwm.dll");
  EXPECT_FALSE(missing.IsLoaded());
  EXPECT_FALSE(missing.IsCompositionEnabled());
  WindowBase window;
  ASSERT_TRUE(CreateTestWindow(window, 10, 10, 100, 100));
  EXPECT_FALSE(missing.ExtendFrameIntoClient(window.GetHandle()));
}

TEST(CompositionTest, LibraryWithoutTheFunctionsIsNotUsed) {
  // This library loads but lacks the composition entry points, so the wrapper refuses it as a
  // whole and reports itself not loaded.
  tessar::sys::DwmLibrary wrong(L"version.dll");
  EXPECT_FALSE(wrong.IsLoaded());
  EXPECT_FALSE(wrong.IsCompositionEnabled());
}

TEST(CompositionTest, ProcessWideAnswerMatchesTheSystemLibrary) {
  tessar::sys::DwmLibrary dwm(L"dwmapi.dll");
  EXPECT_TRUE(dwm.IsLoaded());  // present in every supported system and in Wine
  EXPECT_EQ(tessar::sys::IsCompositionEnabled(), dwm.IsCompositionEnabled());
  WindowBase window;
  ASSERT_TRUE(CreateTestWindow(window, 10, 10, 100, 100));
  // Only the disabled case is checked: with composition on, the result depends on the desktop the
  // test runs on.
  if (!tessar::sys::IsCompositionEnabled()) {
    EXPECT_FALSE(tessar::sys::ExtendFrameIntoClient(window));
  }
}

TEST(WorkAreaTest, IsTheWorkAreaOfTheTaskbarMonitor) {
  const RECT area = tessar::sys::GetTaskbarWorkArea();
  HWND taskbar = FindWindowW(L"Shell_TrayWnd", nullptr);
  // With no taskbar window the desktop window is used, and MONITOR_DEFAULTTOPRIMARY then yields
  // the primary monitor.
  HMONITOR monitor = MonitorFromWindow(taskbar != nullptr ? taskbar : GetDesktopWindow(),
                                       MONITOR_DEFAULTTOPRIMARY);
  MONITORINFO info = {};
  info.cbSize = sizeof(info);
  ASSERT_TRUE(GetMonitorInfoW(monitor, &info));
  EXPECT_TRUE(EqualRect(&area, &info.rcWork));
  EXPECT_LT(area.left, area.right);
  EXPECT_LT(area.top, area.bottom);
  // The virtual screen spans all monitors, so no single work area can be wider.
  EXPECT_LE(area.right - area.left, GetSystemMetrics(SM_CXVIRTUALSCREEN));
}

}  // namespace
