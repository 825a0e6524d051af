// The install dialog as a window: layout at start, the default install
// folder from the registry, a failing installation with retry and close,
// and the unelevated launch helper. Needs a display (Xvfb under Wine).
#include "dialog/install_dialog.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <oleacc.h>

#include <memory>
#include <string>
#include <vector>

#include "shell/com_ref.h"
#include "shell/shell_helpers.h"
#include "dialog/install_host.h"
#include "shell/desktop_launch.h"
#include "installer/client_installer.h"
#include "platform/sys/alertable.h"
#include "platform/sys/file_ops.h"
#include "platform/sys/registry.h"
#include "platform/sys/system_info.h"
#include "platform/utils/text.h"
#include "tests/support/scratch_dir.h"

namespace halcyte {
namespace {

// Nothing listens on port 1 of the loopback: every fetch fails at once.
constexpr char kDeadServer[] = "http://127.0.0.1:1";
constexpr char kUninstallKey[] =
    "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\TollivoManager";

// Dispatches messages and runs timer callbacks until |done| or the time-out.
template <class Pred>
bool PumpUntil(Pred done, DWORD timeoutMs) {
  const DWORD start = GetTickCount();
  while (!done()) {
    if (GetTickCount() - start > timeoutMs) return false;
    tessar::sys::AlertableMsgWait(0, nullptr, 20, QS_ALLINPUT,
                                  MWMO_ALERTABLE | MWMO_INPUTAVAILABLE);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  return true;
}

void Click(HWND hwnd, int x, int y) {
  LPARAM at = MAKELPARAM(x, y);
  PostMessageW(hwnd, WM_MOUSEMOVE, 0, at);
  PostMessageW(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, at);
  PostMessageW(hwnd, WM_LBUTTONUP, 0, at);
  PumpUntil([] { return false; }, 100);
}

void DeleteUninstallKey() { tessar::sys::RegDelete(kUninstallKey); }

void SetInstallLocation(const char* value) {
  tessar::sys::ScopedRegKey key = tessar::sys::RegCreate(kUninstallKey, KEY_WRITE);
  ASSERT_TRUE(key);
  EXPECT_TRUE(tessar::sys::RegSetString(value, key, "InstallLocation"));
}

// Points `client` at the dead server and creates `dialog` over it.
void CreateOverDeadServer(ClientInstaller& client, InstallDialog& dialog) {
  ASSERT_TRUE(client.Init(kDeadServer));
  ASSERT_TRUE(dialog.Create(&client, nullptr));
}

TEST(InstallDialogWindow, IdleLayout) {
  DeleteUninstallKey();
  ClientInstaller client;
  InstallDialog dialog;
  ASSERT_NO_FATAL_FAILURE(CreateOverDeadServer(client, dialog));
  HWND hwnd = dialog.handle();
  ASSERT_NE(hwnd, nullptr);

  RECT r;
  GetWindowRect(hwnd, &r);
  EXPECT_EQ(r.right - r.left, 450);
  EXPECT_EQ(r.bottom - r.top, 330);
  GetClientRect(hwnd, &r);  // no frame: the whole window is client area
  EXPECT_EQ(r.right, 450);
  EXPECT_EQ(r.bottom, 330);
  wchar_t title[64] = {};
  GetWindowTextW(hwnd, title, 64);
  EXPECT_STREQ(title, L"托利沃游戏管家——安装");

  EXPECT_EQ(dialog.mode(), kModeIdle);
  EXPECT_TRUE(dialog.installVisible());
  EXPECT_FALSE(dialog.launchVisible());
  EXPECT_FALSE(dialog.progressVisible());
  EXPECT_FALSE(dialog.statusVisible());
  EXPECT_FALSE(dialog.errorVisible());

  // The taskbar progress exists where the system offers it (version 6).
  EXPECT_EQ(dialog.hasTaskbar(), tessar::sys::IsVersion6());

  std::wstring programFiles;
  ASSERT_TRUE(GetKnownFolder(programFiles, kFolderProgramFiles));
  EXPECT_EQ(dialog.installFolder(), programFiles + L"\\TollivoManager");
  EXPECT_EQ(dialog.pathLine(), L"安装至 " + programFiles + L"\\TollivoManager");
}

TEST(InstallHostDrawing, GradientAndFrame) {
  InstallHost host;
  host.SetSize(450, 330);
  ui::Bitmap bitmap;
  ASSERT_TRUE(bitmap.Allocate(450, 330));
  {
    ui::Canvas canvas(bitmap);
    host.Paint(canvas, ui::IRect::MakeWH(450, 330));
  }
  auto similar = [](uint32_t got, uint32_t want) {
    for (int shift = 0; shift < 24; shift += 8) {
      int a = (got >> shift) & 255, b = (want >> shift) & 255;
      if (a - b > 3 || b - a > 3) return false;
    }
    return (got >> 24) == 255;
  };
  // One-pixel frame on all four edges.
  for (auto p : {std::pair<int, int>{0, 0},
                 {449, 0},
                 {0, 329},
                 {449, 329},
                 {225, 0},
                 {225, 329},
                 {0, 165}}) {
    EXPECT_TRUE(similar(bitmap.GetPixel(p.first, p.second), 0xFF999999u))
        << p.first << "," << p.second;
  }
  EXPECT_TRUE(similar(bitmap.GetPixel(5, 1), 0xFFF7FAF0u)) << std::hex << bitmap.GetPixel(5, 1);
  EXPECT_TRUE(similar(bitmap.GetPixel(5, 328), 0xFFE7EAE1u)) << std::hex << bitmap.GetPixel(5, 328);
  // Vertical gradient: the middle lies between the two ends.
  uint32_t mid = bitmap.GetPixel(225, 165);
  int g = (mid >> 8) & 255;
  EXPECT_GT(g, 0xEA - 2);
  EXPECT_LT(g, 0xFA + 2);
  EXPECT_EQ(bitmap.GetPixel(5, 100), bitmap.GetPixel(400, 100));  // no horizontal change
}

struct LocationCase {
  const char* registered;
  const wchar_t* folder;
};

TEST(InstallDialogWindow, RegisteredInstallLocation) {
  const LocationCase cases[] = {
      {"D:\\Games", L"D:\\Games\\TollivoManager"},
      {"D:\\", L"D:\\TollivoManager"},
      {"C:\\Apps\\tollivomanager", L"C:\\Apps\\tollivomanager"},
      {"", L"TollivoManager"},
  };
  for (const LocationCase& c : cases) {
    SetInstallLocation(c.registered);
    ClientInstaller client;
    InstallDialog dialog;
    ASSERT_NO_FATAL_FAILURE(CreateOverDeadServer(client, dialog));
    EXPECT_EQ(dialog.installFolder(), c.folder) << c.registered;
    EXPECT_EQ(dialog.pathLine(), std::wstring(L"安装至 ") + c.folder);
  }
  DeleteUninstallKey();
}

TEST(InstallDialogWindow, LongFolderIsShortened) {
  DeleteUninstallKey();
  ClientInstaller client;
  InstallDialog dialog;
  ASSERT_NO_FATAL_FAILURE(CreateOverDeadServer(client, dialog));
  std::wstring longPath = L"C:\\" + std::wstring(120, L'x');
  dialog.ChooseFolder(longPath);
  EXPECT_EQ(dialog.installFolder(), longPath + L"\\TollivoManager");
  const std::wstring& line = dialog.pathLine();
  ASSERT_GT(line.size(), 3u);
  EXPECT_EQ(line.substr(line.size() - 3), L"...");
  EXPECT_LT(line.size(), (L"安装至 " + dialog.installFolder()).size());
  EXPECT_EQ(line.substr(0, 4), L"安装至 ");
}

TEST(InstallDialogWindow, FailedInstallShowsRetryAndCloseGivesUp) {
  DeleteUninstallKey();
  tollivo_test::ScratchDir scratch;
  ASSERT_TRUE(tessar::sys::CreateDirs(scratch / "install"));
  std::wstring folder = scratch.Wide("install");
  ClientInstaller client;
  ASSERT_TRUE(client.Init(kDeadServer));
  {
    InstallDialog dialog;
    ASSERT_TRUE(dialog.Create(&client, nullptr));
    dialog.ChooseFolder(folder);
    HWND hwnd = dialog.handle();
    ShowWindow(hwnd, SW_SHOW);

    Click(hwnd, 225, 237);  // 立即安装
    EXPECT_EQ(dialog.mode(), kModeInstallingClient);
    EXPECT_FALSE(dialog.installVisible());
    EXPECT_TRUE(dialog.progressVisible());
    EXPECT_TRUE(dialog.statusVisible());
    EXPECT_EQ(dialog.statusLine(), L"安装准备中...");

    // spec.json cannot be fetched: error 1, seen by the 500 ms poll.
    ASSERT_TRUE(PumpUntil([&] { return dialog.mode() == kModeClientFailed; }, 20000));
    EXPECT_EQ(client.error(), 1);
    EXPECT_TRUE(dialog.errorVisible());
    EXPECT_FALSE(dialog.statusVisible());
    EXPECT_TRUE(dialog.progressFailed());
    EXPECT_TRUE(dialog.progressVisible());

    // The retry link sits right of the centred error text on the status row.
    ui::IRect link = dialog.retryLinkRect();
    EXPECT_EQ(link.top, 177);
    EXPECT_GT(link.left, 100);
    EXPECT_LT(link.right, 350);
    Click(hwnd, (link.left + link.right) / 2, (link.top + link.bottom) / 2);
    EXPECT_EQ(dialog.mode(), kModeInstallingClient);
    // The worker starts over and fails again; the next successful poll
    // in between may already have hidden the error line.
    ASSERT_TRUE(PumpUntil([&] { return dialog.mode() == kModeClientFailed; }, 20000));
    EXPECT_TRUE(dialog.errorVisible());

    // After a failure the close button gives up without asking.
    Click(hwnd, 440, 10);
    EXPECT_TRUE(dialog.ended());
    EXPECT_EQ(dialog.result(), -1);
  }
  client.Stop();
  DeleteUninstallKey();
}

// The system moves the dialog to a 144-DPI monitor: it takes the suggested
// rectangle, draws at 1.5 times the size and hit-tests in layout units;
// back at 96 DPI everything is where it was.
TEST(InstallDialogWindow, DpiChangeMovesResizesAndRescales) {
  DeleteUninstallKey();
  tollivo_test::ScratchDir scratch;
  ASSERT_TRUE(tessar::sys::CreateDirs(scratch / "install"));
  ClientInstaller client;
  ASSERT_TRUE(client.Init(kDeadServer));
  {
    InstallDialog dialog;
    ASSERT_TRUE(dialog.Create(&client, nullptr));
    dialog.ChooseFolder(scratch.Wide("install"));
    HWND hwnd = dialog.handle();
    ShowWindow(hwnd, SW_SHOW);
    ASSERT_EQ(dialog.dpi(), 96);  // the tests' screen

    RECT suggested = {100, 80, 775, 575};
    SendMessageW(hwnd, WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
    EXPECT_EQ(dialog.dpi(), 144);
    RECT r;
    GetWindowRect(hwnd, &r);
    EXPECT_EQ(r.left, 100);
    EXPECT_EQ(r.top, 80);
    EXPECT_EQ(r.right, 775);
    EXPECT_EQ(r.bottom, 575);
    GetClientRect(hwnd, &r);
    EXPECT_EQ(r.right, 675);
    EXPECT_EQ(r.bottom, 495);
    EXPECT_EQ(dialog.backBuffer().width(), 675);
    EXPECT_EQ(dialog.backBuffer().height(), 495);

    // Painted at the new scale: the frame at the new edges, the install
    // button's light top at 1.5 times its place.
    RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    const ui::Bitmap& pixels = dialog.backBuffer().bitmap();
    EXPECT_EQ(pixels.GetPixel(0, 0), 0xFF999999u);
    EXPECT_EQ(pixels.GetPixel(674, 494), 0xFF999999u);
    auto darkest = [&](int x, int y) {
      uint32_t p = pixels.GetPixel(x, y);
      uint32_t r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
      return r < g ? (r < b ? r : b) : (g < b ? g : b);
    };
    EXPECT_GE(darkest(337, 312), 0xF8u);  // the button at (225, 208)
    EXPECT_LT(darkest(225, 210), 0xF2u);  // its 96-DPI place: the background

    // (200, 265) lies on the button at 96 DPI but on the path line at 144.
    Click(hwnd, 200, 265);
    EXPECT_EQ(dialog.mode(), kModeIdle);
    Click(hwnd, 337, 355);  // the button's centre (225, 237) times 1.5
    EXPECT_EQ(dialog.mode(), kModeInstallingClient);
    ASSERT_TRUE(PumpUntil([&] { return dialog.mode() == kModeClientFailed; }, 20000));
    ui::IRect link = dialog.retryLinkRect();  // layout units
    EXPECT_EQ(link.top, 177);
    Click(hwnd, (link.left + link.right) * 3 / 4, (link.top + link.bottom) * 3 / 4);
    EXPECT_EQ(dialog.mode(), kModeInstallingClient);
    ASSERT_TRUE(PumpUntil([&] { return dialog.mode() == kModeClientFailed; }, 20000));

    // Back to 96 DPI: the design's size and points again.
    RECT back = {100, 80, 550, 410};
    SendMessageW(hwnd, WM_DPICHANGED, MAKEWPARAM(96, 96), reinterpret_cast<LPARAM>(&back));
    EXPECT_EQ(dialog.dpi(), 96);
    GetClientRect(hwnd, &r);
    EXPECT_EQ(r.right, 450);
    EXPECT_EQ(r.bottom, 330);
    Click(hwnd, 440, 10);  // close: gives up after a failure
    EXPECT_TRUE(dialog.ended());
    EXPECT_EQ(dialog.result(), -1);
  }
  client.Stop();
  DeleteUninstallKey();
}

void Key(HWND hwnd, UINT vk) {
  PostMessageW(hwnd, WM_KEYDOWN, vk, 0);
  PostMessageW(hwnd, WM_KEYUP, vk, 0xC0000000);
  PumpUntil([] { return false; }, 100);
}

// A dialog over the dead server, shown and holding the keyboard focus.
class KeyboardDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    DeleteUninstallKey();
    ASSERT_TRUE(tessar::sys::CreateDirs(scratch / "install"));
    ASSERT_TRUE(client.Init(kDeadServer));
    dialog.reset(new InstallDialog());
    ASSERT_TRUE(dialog->Create(&client, nullptr));
    dialog->ChooseFolder(scratch.Wide("install"));
    hwnd = dialog->handle();
    ShowWindow(hwnd, SW_SHOW);
    SetForegroundWindow(hwnd);
    ::SetFocus(hwnd);
    PumpUntil([] { return false; }, 100);
  }
  void TearDown() override {
    dialog.reset();
    client.Stop();
    DeleteUninstallKey();
  }
  void WaitForFailure() {
    ASSERT_TRUE(PumpUntil([&] { return dialog->mode() == kModeClientFailed; }, 20000));
  }

  tollivo_test::ScratchDir scratch;
  ClientInstaller client;
  std::unique_ptr<InstallDialog> dialog;
  HWND hwnd = nullptr;
};

TEST_F(KeyboardDialog, TabMovesEnterAndSpacePressEscGivesUpAfterAFailure) {
  EXPECT_EQ(dialog->focusName(), L"立即安装");  // opens with the install button focused
  EXPECT_FALSE(dialog->focusMarksShown());     // no mark before the keyboard is used

  // Idle: the path line's link, the install button, the terms link, the
  // close button, round again; Enter on the close button would ask.
  const wchar_t* idleOrder[] = {L"用户协议", L"关闭", L"更改", L"立即安装"};
  for (const wchar_t* name : idleOrder) {
    Key(hwnd, VK_TAB);
    EXPECT_EQ(dialog->focusName(), name);
  }
  EXPECT_TRUE(dialog->focusMarksShown());
  EXPECT_EQ(dialog->mode(), kModeIdle);

  Key(hwnd, VK_RETURN);
  EXPECT_EQ(dialog->mode(), kModeInstallingClient);
  ASSERT_NO_FATAL_FAILURE(WaitForFailure());

  // After the failure only the retry link and the close button are stops.
  Key(hwnd, VK_TAB);
  EXPECT_EQ(dialog->focusName(), L"点击重试");
  Key(hwnd, VK_SPACE);
  EXPECT_EQ(dialog->mode(), kModeInstallingClient);
  ASSERT_NO_FATAL_FAILURE(WaitForFailure());
  Key(hwnd, VK_TAB);
  EXPECT_EQ(dialog->focusName(), L"关闭");
  Key(hwnd, VK_TAB);
  EXPECT_EQ(dialog->focusName(), L"点击重试");

  // Esc acts as the close button: after a failure it gives up at once.
  Key(hwnd, VK_ESCAPE);
  EXPECT_TRUE(dialog->ended());
  EXPECT_EQ(dialog->result(), -1);
}

TEST_F(KeyboardDialog, AltF4ActsAsTheCloseButton) {
  Key(hwnd, VK_RETURN);
  ASSERT_NO_FATAL_FAILURE(WaitForFailure());
  PostMessageW(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
  PumpUntil([&] { return dialog->ended(); }, 2000);
  EXPECT_TRUE(dialog->ended());
  EXPECT_EQ(dialog->result(), -1);
  EXPECT_TRUE(IsWindow(hwnd));  // ended through the dialog's rule, not destroyed
}

TEST_F(KeyboardDialog, CharactersAndOtherKeysDoNothing) {
  PostMessageW(hwnd, WM_CHAR, L'a', 0);
  Key(hwnd, 'A');
  Key(hwnd, VK_F5);
  EXPECT_EQ(dialog->mode(), kModeIdle);
  EXPECT_FALSE(dialog->ended());
  EXPECT_FALSE(dialog->focusMarksShown());
}

// The system's keyboard-cue state (Alt pressed, WM_CHANGEUISTATE) shows
// and hides the focus mark like the dialog's own keyboard use.
TEST_F(KeyboardDialog, TheSystemsKeyboardCuesShowAndHideTheMark) {
  ASSERT_FALSE(dialog->focusMarksShown());
  SendMessageW(hwnd, WM_UPDATEUISTATE, MAKEWPARAM(UIS_CLEAR, UISF_HIDEACCEL), 0);
  EXPECT_FALSE(dialog->focusMarksShown());  // access keys only: not the focus
  SendMessageW(hwnd, WM_UPDATEUISTATE, MAKEWPARAM(UIS_CLEAR, UISF_HIDEFOCUS), 0);
  EXPECT_TRUE(dialog->focusMarksShown());
  SendMessageW(hwnd, WM_UPDATEUISTATE, MAKEWPARAM(UIS_SET, UISF_HIDEFOCUS), 0);
  EXPECT_FALSE(dialog->focusMarksShown());
  Key(hwnd, VK_TAB);
  EXPECT_TRUE(dialog->focusMarksShown());
}

// ---- The accessible tree, read in-process as a screen reader would ----

struct AccChild {
  const wchar_t* name;  // null: the path line (checked separately)
  long role;
  bool invisible;
};

std::wstring AccName(IAccessible* acc, long id) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = id;
  BSTR s = nullptr;
  std::wstring out;
  if (acc->get_accName(v, &s) == S_OK && s) out.assign(s, SysStringLen(s));
  SysFreeString(s);
  return out;
}

long AccI4(IAccessible* acc, long id, bool role) {
  VARIANT v, out;
  VariantInit(&v);
  VariantInit(&out);
  v.vt = VT_I4;
  v.lVal = id;
  HRESULT hr = role ? acc->get_accRole(v, &out) : acc->get_accState(v, &out);
  return SUCCEEDED(hr) && out.vt == VT_I4 ? out.lVal : -1;
}

TEST_F(KeyboardDialog, AccessibleTreeNamesStatesPlacesAndActions) {
  ComRef<IAccessible> acc;
  ASSERT_EQ(S_OK, AccessibleObjectFromWindow(hwnd, static_cast<DWORD>(OBJID_CLIENT),
                                             IID_IAccessible, acc.put_void()));
  EXPECT_EQ(AccName(acc.get(), CHILDID_SELF), L"托利沃游戏管家——安装");
  long count = 0;
  ASSERT_EQ(S_OK, acc->get_accChildCount(&count));
  const AccChild expected[] = {
      {nullptr, ROLE_SYSTEM_STATICTEXT, false},
      {L"更改", ROLE_SYSTEM_LINK, false},
      {L"立即安装", ROLE_SYSTEM_PUSHBUTTON, false},
      {L"点击“立即安装”视为同意", ROLE_SYSTEM_STATICTEXT, false},
      {L"用户协议", ROLE_SYSTEM_LINK, false},
      {L"安装准备中...", ROLE_SYSTEM_STATICTEXT, true},
      {L"安装进度", ROLE_SYSTEM_PROGRESSBAR, true},
      {L"", ROLE_SYSTEM_STATICTEXT, true},
      {L"点击重试", ROLE_SYSTEM_LINK, true},
      {L"现在启动", ROLE_SYSTEM_PUSHBUTTON, true},
      {L"关闭", ROLE_SYSTEM_PUSHBUTTON, false},
  };
  ASSERT_EQ(count, static_cast<long>(sizeof(expected) / sizeof(expected[0])));
  for (long id = 1; id <= count; ++id) {
    const AccChild& e = expected[id - 1];
    SCOPED_TRACE(id);
    if (e.name) {
      EXPECT_EQ(AccName(acc.get(), id), e.name);
    }
    EXPECT_EQ(AccI4(acc.get(), id, true), e.role);
    EXPECT_EQ((AccI4(acc.get(), id, false) & STATE_SYSTEM_INVISIBLE) != 0, e.invisible);
  }
  // The path line is read whole, even where it is shown cut.
  EXPECT_EQ(AccName(acc.get(), 1), L"安装至 " + dialog->installFolder());
  long installState = AccI4(acc.get(), 3, false);
  EXPECT_TRUE(installState & STATE_SYSTEM_FOCUSABLE);
  EXPECT_TRUE(installState & STATE_SYSTEM_FOCUSED);
  EXPECT_FALSE(AccI4(acc.get(), 2, false) & STATE_SYSTEM_FOCUSED);

  // Screen pixels: the install button at (123, 206), 204 x 62.
  VARIANT install;
  VariantInit(&install);
  install.vt = VT_I4;
  install.lVal = 3;
  long l = 0, t = 0, w = 0, h = 0;
  ASSERT_EQ(S_OK, acc->accLocation(&l, &t, &w, &h, install));
  RECT window;
  GetWindowRect(hwnd, &window);
  EXPECT_EQ(l, window.left + 123);
  EXPECT_EQ(t, window.top + 206);
  EXPECT_EQ(w, 204);
  EXPECT_EQ(h, 62);
  VARIANT hit;
  ASSERT_EQ(S_OK, acc->accHitTest(window.left + 200, window.top + 230, &hit));
  EXPECT_EQ(hit.vt, VT_I4);
  EXPECT_EQ(hit.lVal, 3);

  // The default action is the click, run from the message loop.
  ASSERT_EQ(S_OK, acc->accDoDefaultAction(install));
  EXPECT_EQ(dialog->mode(), kModeIdle);
  ASSERT_TRUE(PumpUntil([&] { return dialog->mode() == kModeInstallingClient; }, 2000));
  // Now hidden: no action; the progress bar has a value.
  EXPECT_NE(S_OK, acc->accDoDefaultAction(install));
  EXPECT_TRUE(AccI4(acc.get(), 3, false) & STATE_SYSTEM_INVISIBLE);
  VARIANT bar;
  VariantInit(&bar);
  bar.vt = VT_I4;
  bar.lVal = 7;
  BSTR value = nullptr;
  ASSERT_EQ(S_OK, acc->get_accValue(bar, &value));
  EXPECT_STREQ(value, L"0%");
  SysFreeString(value);
  ASSERT_NO_FATAL_FAILURE(WaitForFailure());
  EXPECT_EQ(AccName(acc.get(), 8), L"安装出错，请");
  EXPECT_FALSE(AccI4(acc.get(), 9, false) & STATE_SYSTEM_INVISIBLE);

  // A client holding the object after the dialog has gone gets errors.
  dialog.reset();
  EXPECT_EQ(CO_E_OBJNOTCONNECTED, acc->get_accChildCount(&count));
}

TEST_F(KeyboardDialog, AccessibleLocationsAreScreenPixelsAtTheWindowsDpi) {
  RECT suggested = {100, 80, 775, 575};
  SendMessageW(hwnd, WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
  ASSERT_EQ(dialog->dpi(), 144);
  ComRef<IAccessible> acc;
  ASSERT_EQ(S_OK, AccessibleObjectFromWindow(hwnd, static_cast<DWORD>(OBJID_CLIENT),
                                             IID_IAccessible, acc.put_void()));
  struct Row {
    long id;
    long left, top, right, bottom;  // 96-DPI layout
  } rows[] = {{3, 123, 206, 327, 268}, {11, 434, 4, 446, 16}};
  for (const Row& r : rows) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = r.id;
    long l = 0, t = 0, w = 0, h = 0;
    ASSERT_EQ(S_OK, acc->accLocation(&l, &t, &w, &h, v));
    // Times 1.5, edges rounded outwards, from the window's screen origin.
    EXPECT_EQ(l, 100 + r.left * 3 / 2) << r.id;
    EXPECT_EQ(t, 80 + r.top * 3 / 2) << r.id;
    EXPECT_EQ(l + w, 100 + (r.right * 3 + 1) / 2) << r.id;
    EXPECT_EQ(t + h, 80 + (r.bottom * 3 + 1) / 2) << r.id;
    // The middle of the rectangle hits the same child.
    VARIANT hit;
    ASSERT_EQ(S_OK, acc->accHitTest(l + w / 2, t + h / 2, &hit));
    EXPECT_EQ(hit.lVal, r.id);
  }
}

// ---- High contrast ----

uint32_t Sys(int index) {
  COLORREF c = GetSysColor(index);
  return 0xFF000000u | (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c);
}

TEST_F(KeyboardDialog, SystemColorsReplaceThePaletteAndGoBackExactly) {
  auto snapshot = [&] {
    RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    const ui::Bitmap& b = dialog->backBuffer().bitmap();
    std::vector<uint32_t> px;
    for (int y = 0; y < 330; ++y)
      for (int x = 0; x < 450; ++x) px.push_back(b.GetPixel(x, y));
    return px;
  };
  auto at = [](const std::vector<uint32_t>& px, int x, int y) { return px[y * 450 + x]; };
  const std::vector<uint32_t> own = snapshot();
  ASSERT_FALSE(dialog->systemColors());  // the test screen is not in high contrast

  dialog->UseSystemColors(true);
  const std::vector<uint32_t> system = snapshot();
  EXPECT_EQ(at(system, 5, 5), Sys(COLOR_WINDOW));         // background
  EXPECT_EQ(at(system, 5, 324), Sys(COLOR_WINDOW));
  EXPECT_EQ(at(system, 0, 0), Sys(COLOR_WINDOWFRAME));    // frame
  EXPECT_EQ(at(system, 225, 220), Sys(COLOR_BTNFACE));    // install button face
  EXPECT_EQ(at(system, 123, 206), Sys(COLOR_BTNTEXT));    // its edge
  // Texts in the system's text colour: the path line and the links.
  auto count = [&](int x0, int y0, int x1, int y1, uint32_t colour) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) n += at(system, x, y) == colour;
    return n;
  };
  EXPECT_GT(count(71, 166, 340, 186, Sys(COLOR_WINDOWTEXT)), 20);
  // The links stand out from the background whatever the scheme's link
  // colour: drawn in it (or in the text colour where it is too light).
  auto luma = [](uint32_t c) {
    return (((c >> 16) & 255) * 299 + ((c >> 8) & 255) * 587 + (c & 255) * 114) / 1000;
  };
  int strong = 0;
  for (int y = 166; y < 186; ++y)
    for (int x = 357; x < 400; ++x) {  // the change link alone
      int d = static_cast<int>(luma(at(system, x, y))) - static_cast<int>(luma(Sys(COLOR_WINDOW)));
      strong += (d < 0 ? -d : d) >= 100;
    }
  EXPECT_GT(strong, 10) << "the change link is hardly visible";
  // No colour of the own palette is left in the background.
  EXPECT_NE(at(system, 5, 5), at(own, 5, 5));

  dialog->UseSystemColors(false);
  EXPECT_TRUE(own == snapshot()) << "the own look comes back pixel for pixel";
}

// A batch file that leaves a marker beside itself: proof that the launch
// helper started the target, whichever route it took.
TEST(ShellLaunch, StartsTheTargetWithoutArguments) {
  tollivo_test::ScratchDir dir;
  std::wstring marker = dir.Wide("started.txt");
  std::wstring script = dir.Wide("launch.bat");
  ASSERT_TRUE(
      tollivo_test::WriteWholeFile(dir / "launch.bat", "@echo [%1]> \"%~dp0started.txt\"\r\n"));

  ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
  LaunchRoute route = LaunchAsDesktopUser(script);
  OleUninitialize();
  EXPECT_NE(route, LaunchRoute::kNone);
  RecordProperty("route", route == LaunchRoute::kDesktopShell ? "desktop shell" : "user token");
  // cmd creates the file before it writes the line: wait for the content.
  auto filled = [&] {
    WIN32_FILE_ATTRIBUTE_DATA data;
    return GetFileAttributesExW(marker.c_str(), GetFileExInfoStandard, &data) &&
           data.nFileSizeLow >= 4;
  };
  ASSERT_TRUE(PumpUntil(filled, 20000));
  Sleep(200);
  EXPECT_EQ(tollivo_test::ReadWholeFile(dir / "started.txt").substr(0, 2),
            "[]");  // started with no arguments
}

}  // namespace
}  // namespace halcyte
