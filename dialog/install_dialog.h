// InstallDialog: the installer's window in the default mode. A borderless,
// custom-drawn 450 x 330 dialog whose client area is one view tree rooted in
// InstallHost: logo, install folder with a "更改" link, "立即安装", the
// agreement line with its "用户协议" link; while installing a progress bar and
// a status line refreshed every 500 ms from the installers' snapshots; on
// failure an error line with "点击重试"; at the end "现在启动". The sizes are
// those of a 96-DPI screen: on a denser one the window and everything in it
// is dpi / 96 times as large (texts rendered at that size), and it follows
// the monitor's DPI when moved (WM_DPICHANGED).
//
// Modes (mode()): 0 idle, 1 installing the client, 2 installing the game,
// 3 finished, 4 client failed, 5 game failed. The dialog ends only through
// its close button (after "是否取消安装" in modes 0 to 2) or "现在启动":
// result 0 when closed idle or after success, -1 when given up after the
// install started.
//
// Keyboard: Tab and Shift+Tab move the focus through "更改", "立即安装",
// "用户协议", "点击重试", "现在启动" and the close button (those shown);
// Enter and Space press the focused one as a click would; Esc and Alt+F4
// act as the close button. The dialog opens with "立即安装" focused and
// moves the focus to "现在启动" when that appears. The dotted focus mark is
// hidden until the keyboard is first used, so a mouse user sees the
// dialog's own look.
//
// Screen readers: WM_GETOBJECT is answered with an IAccessible tree over
// the views (views/arv_accessible.h): the texts, links, buttons and the
// progress bar with their names, states and places; focus, progress value
// and status line changes are announced with NotifyWinEvent.
//
// High contrast: while the system's high-contrast mode is on, the dialog
// draws with the system colours instead of its own palette.
//
// Ownership: the dialog owns its window, the host and every view (members by
// value), the back buffer, both timers and the taskbar object. The installers
// belong to the caller (the full mode) and must outlive the dialog; the dialog
// starts them, polls their snapshots and writes their stage/error to retry.
//
// Threading: UI thread only. Window events come from the message loop; the
// timers' callbacks run as APCs while that thread waits alertably in it.
#pragma once

#include <shobjidl.h>

#include <cstdint>
#include <string>

#include "shell/com_ref.h"
#include "dialog/install_host.h"
#include "dialog/install_logic.h"
#include "platform/base/ref_count_object.h"
#include "platform/window/dialog_base.h"
#include "platform/sys/timer.h"
#include "platform/window/event_handler.h"
#include "views/arv_accessible.h"
#include "views/arv_text_style.h"
#include "views/back_buffer.h"
#include "views/classic_button.h"
#include "views/hyper_link.h"
#include "views/image.h"
#include "views/progress_bar.h"
#include "views/static_text.h"

namespace halcyte {

class ClientInstaller;
class GameInstaller;

class InstallDialog : public tessar::base::NonCopyableObject {
 public:
  static constexpr int kWidth = 450;
  static constexpr int kHeight = 330;

  InstallDialog();
  ~InstallDialog();

  // Creates the timers and the (hidden) window. `client` is required, `game`
  // may be null; neither is owned. False when a timer or the window cannot
  // be made (the caller then goes on without a dialog).
  bool Create(ClientInstaller* client, GameInstaller* game);

  // Shows the window and runs it modally; 0 (OK path) or -1 (cancel path).
  int ShowModal() { return window_.ShowModal(); }

  // Read-only views of the state, for the full mode's log and for tests.
  int32_t mode() const { return mode_; }
  const std::wstring& installFolder() const { return installFolder_; }
  HWND handle() const { return window_.GetHandle(); }
  const std::wstring& pathLine() const { return pathText_.text; }
  const std::wstring& statusLine() const { return statusText_.text; }
  bool statusVisible() const { return statusText_.IsVisible(); }
  bool errorVisible() const { return errorText_.IsVisible() && retryLink_.IsVisible(); }
  bool launchVisible() const { return launchButton_.IsVisible(); }
  bool installVisible() const { return installButton_.IsVisible(); }
  int progressValue() const { return progressBar_.value; }
  bool progressVisible() const { return progressBar_.IsVisible(); }
  bool progressFailed() const { return progressBar_.state == ui::ProgressBar::kStateError; }
  ui::IRect retryLinkRect() const { return retryLink_.GetWindowRect(); }
  // The DPI the dialog is drawn at (96: 450 x 330 pixels).
  int dpi() const { return host_.scale().dpi(); }
  const ui::BackBuffer& backBuffer() const { return backBuffer_; }
  bool hasTaskbar() const { return static_cast<bool>(taskbar_); }
  bool ended() const { return window_.ended; }
  int result() const { return window_.result; }

  // Applies the install-folder rule to a chosen path and refreshes the path
  // line (what the "更改" link does with the folder browser's answer).
  void ChooseFolder(const std::wstring& path);

  // Draws with the system's colours (GetSysColor) or the dialog's own
  // palette, and repaints. The dialog follows the system's high-contrast
  // setting by itself (at creation and when the setting changes).
  void UseSystemColors(bool on);
  bool systemColors() const { return systemColors_; }
  // The focused view's accessible name (empty when no view has the focus),
  // and whether the focus mark is shown.
  std::wstring focusName() const;
  bool focusMarksShown() const { return host_.focus_marks(); }

 private:
  static constexpr int kLineHeight = 20;  // every text and link row
  static constexpr int kStatusY = 177;    // status line, or error line + retry link

  using Base = tessar::base::BaseObject;
  using Window = tessar::sys::WindowBase;

  template <class Args>
  using Adapter = tessar::utils::EventAdapter<InstallDialog, Args>;

  // Window events.
  void OnCreate(Base*, Window::CancelArgs& args);
  void OnActivate(Base*, Window::ActivateParam param);
  void OnPaint(Base*, Window::PaintArgs& args);
  void OnMouse(Base*, tessar::sys::MouseEvent& event);
  void OnKey(Base*, tessar::sys::KeyEvent& event);
  void OnChar(Base*, tessar::sys::TextEvent& event);
  void OnSetFocus(Base*, Window::EventArgs& args);
  void OnKillFocus(Base*, Window::EventArgs& args);
  void OnMessage(Base*, Window::MessageArgs& args);
  void OnNcMargins(Base*, Window::MarginArgs& args);
  // Alt+F4 or the system menu's close: as the close button.
  void OnSystemClose(Base*, Window::EventArgs& args);
  // Draws at |dpi| from now on, in a window moved and sized to |bounds|
  // (screen pixels).
  void ApplyDpi(int dpi, const RECT& bounds);

  // Host listener.
  void OnHostInvalidate(ui::ArvHost* host, const ui::IRect& rect);
  void OnHostCursor(ui::ArvHost* host, int kind);
  void OnHostMouseEvent(ui::ArvHost* host, ui::MouseEvent& event);
  void OnHostFocusChanged(ui::ArvHost* host, ui::ArvView* view);

  // Clicks.
  void OnInstallClick(ui::ArvButton* button);
  void OnCloseClick(ui::ArvButton* button);
  void OnLaunchClick(ui::ArvButton* button);
  void OnChangeClick(ui::HyperLink* link, int, int);
  void OnTermsClick(ui::HyperLink* link, int, int);
  void OnRetryClick(ui::HyperLink* link, int, int);

  // Timers.
  void OnAnimationTick();
  void OnProgressTick();

  bool InitUI();
  void SetUpLink(ui::HyperLink& link, const wchar_t* text);
  void LoadDefaultFolder();
  void RefreshPathText();
  void ApplyPoll(const PollOutcome& outcome);
  void ShowFailure();
  void Finish();
  int Measure(const std::wstring& text) const;
  void SetTaskbarState(int flags);
  // Keys the dialog itself handles (Tab, Esc); false for the focused view.
  bool HandleDialogKey(const tessar::sys::KeyEvent& event);
  void ShowFocusMarks();
  void SetStatusText(const std::wstring& text);

  int32_t mode_ = kModeIdle;
  tessar::sys::DialogBase window_;
  InstallHost host_;
  ui::BackBuffer backBuffer_;
  std::wstring installFolder_;
  ClientInstaller* client_ = nullptr;  // not owned
  GameInstaller* game_ = nullptr;      // not owned, may be null
  tessar::sys::Timer animationTimer_;
  tessar::sys::Timer progressTimer_;
  tessar::sys::TimerProcAdapter<InstallDialog> animationProc_;
  tessar::sys::TimerProcAdapter<InstallDialog> progressProc_;

  Adapter<Window::CancelArgs&> createAdapter_;
  Adapter<Window::ActivateParam> activateAdapter_;
  Adapter<Window::PaintArgs&> paintAdapter_;
  Adapter<tessar::sys::MouseEvent&> mouseAdapter_;
  Adapter<tessar::sys::KeyEvent&> keyAdapter_;
  Adapter<tessar::sys::TextEvent&> charAdapter_;
  Adapter<Window::EventArgs&> setFocusAdapter_;
  Adapter<Window::EventArgs&> killFocusAdapter_;
  Adapter<Window::MessageArgs&> messageAdapter_;
  Adapter<Window::MarginArgs&> marginsAdapter_;
  Adapter<Window::EventArgs&> systemCloseAdapter_;
  ui::ArvHostAdapter<InstallDialog> hostAdapter_;

  ui::Image logo_;
  ui::ClassicButton installButton_;
  ui::ClassicButton closeButton_;
  ui::ClassicButton launchButton_;
  ui::StaticText pathText_;
  ui::StaticText agreementText_;
  ui::StaticText errorText_;
  ui::HyperLink changeLink_;
  ui::HyperLink termsLink_;
  ui::HyperLink retryLink_;
  ui::ProgressBar progressBar_;
  ui::StaticText statusText_;
  ui::ArvTextStyle fontA_;
  ui::ArvTextStyle fontB_;
  ui::ArvTextStyle fontC_;
  ui::HyperLinkAdapter<InstallDialog> changeAdapter_;
  ui::HyperLinkAdapter<InstallDialog> termsAdapter_;
  ui::HyperLinkAdapter<InstallDialog> retryAdapter_;
  ui::ArvButtonAdapter<InstallDialog> installAdapter_;
  ui::ArvButtonAdapter<InstallDialog> closeAdapter_;
  ui::ArvButtonAdapter<InstallDialog> launchAdapter_;
  ComRef<ITaskbarList3> taskbar_;  // null when the system offers none
  ComRef<ui::ArvAccessible> accessible_;  // made with the window
  bool systemColors_ = false;
  bool comReady_ = false;          // this dialog initialised OLE on its thread
};

}  // namespace halcyte
