// InstallDialog: construction, window creation and destruction, the window
// events and the host listener. The views and the install folder are in
// install_dialog_views.cpp, clicks and progress polling in
// install_dialog_flow.cpp.
#include "dialog/install_dialog.h"

#include <windows.h>
#include <ole2.h>

#include <cstdlib>

#include "dialog/install_texts.h"
#include "platform/window/composition.h"
#include "platform/window/dpi.h"
#include "platform/sys/system_info.h"
#include "platform/window/window_class.h"
#include "platform/window/work_area.h"
#include "platform/utils/text.h"

namespace halcyte {
namespace {

constexpr DWORD kStyleComposited = WS_CLIPCHILDREN | WS_CLIPSIBLINGS | WS_THICKFRAME;  // 0x06040000
constexpr DWORD kStylePlain = kStyleComposited | WS_POPUP;                             // 0x86040000

constexpr int kKeyTab = VK_TAB;
constexpr int kKeyShiftTab = VK_TAB | tessar::sys::kKeyShift;
constexpr int kKeyEscape = VK_ESCAPE;

bool SystemHighContrast() {
  HIGHCONTRASTW hc = {};
  hc.cbSize = sizeof(hc);
  return SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof(hc), &hc, 0) &&
         (hc.dwFlags & HCF_HIGHCONTRASTON) != 0;
}

}  // namespace

InstallDialog::InstallDialog() {
  animationProc_.Bind(this, &InstallDialog::OnAnimationTick);
  progressProc_.Bind(this, &InstallDialog::OnProgressTick);

  createAdapter_.Bind(this, &InstallDialog::OnCreate);
  activateAdapter_.Bind(this, &InstallDialog::OnActivate);
  paintAdapter_.Bind(this, &InstallDialog::OnPaint);
  mouseAdapter_.Bind(this, &InstallDialog::OnMouse);
  keyAdapter_.Bind(this, &InstallDialog::OnKey);
  charAdapter_.Bind(this, &InstallDialog::OnChar);
  setFocusAdapter_.Bind(this, &InstallDialog::OnSetFocus);
  killFocusAdapter_.Bind(this, &InstallDialog::OnKillFocus);
  messageAdapter_.Bind(this, &InstallDialog::OnMessage);
  marginsAdapter_.Bind(this, &InstallDialog::OnNcMargins);
  systemCloseAdapter_.Bind(this, &InstallDialog::OnSystemClose);

  window_.onCreate = &createAdapter_;
  window_.onActivate = &activateAdapter_;
  window_.onPaint = &paintAdapter_;
  window_.onMouseMove = &mouseAdapter_;
  window_.onMouseDoubleClick = &mouseAdapter_;
  window_.onMouseUp = &mouseAdapter_;
  window_.onMouseDown = &mouseAdapter_;
  window_.onMouseEnter = &mouseAdapter_;
  window_.onMouseLeave = &mouseAdapter_;
  window_.onMouseWheel = &mouseAdapter_;
  window_.onKeyDown = &keyAdapter_;
  window_.onKeyUp = &keyAdapter_;
  window_.onChar = &charAdapter_;
  window_.onSetFocus = &setFocusAdapter_;
  window_.onKillFocus = &killFocusAdapter_;
  window_.onMessage = &messageAdapter_;
  window_.onNcCalcSize = &marginsAdapter_;
  window_.onSystemClose = &systemCloseAdapter_;

  hostAdapter_.target = this;
  hostAdapter_.onHostInvalidate = &InstallDialog::OnHostInvalidate;
  hostAdapter_.onHostCursor = &InstallDialog::OnHostCursor;
  hostAdapter_.onHostMouseEvent = &InstallDialog::OnHostMouseEvent;
  hostAdapter_.onHostFocusChanged = &InstallDialog::OnHostFocusChanged;
  host_.SetListener(&hostAdapter_);

  changeAdapter_.target = this;
  changeAdapter_.onLinkClick = &InstallDialog::OnChangeClick;
  termsAdapter_.target = this;
  termsAdapter_.onLinkClick = &InstallDialog::OnTermsClick;
  retryAdapter_.target = this;
  retryAdapter_.onLinkClick = &InstallDialog::OnRetryClick;
  installAdapter_.target = this;
  installAdapter_.onButtonClick = &InstallDialog::OnInstallClick;
  closeAdapter_.target = this;
  closeAdapter_.onButtonClick = &InstallDialog::OnCloseClick;
  launchAdapter_.target = this;
  launchAdapter_.onButtonClick = &InstallDialog::OnLaunchClick;
}

InstallDialog::~InstallDialog() {
  animationTimer_.Close();
  progressTimer_.Close();
  if (accessible_) {
    // A screen reader may keep its reference: it only sees a disconnected
    // object from now on.
    accessible_->Disconnect();
    accessible_.reset();
  }
  window_.Destroy();
  backBuffer_.Release();
  taskbar_.reset();
  // Take the views out of the tree while their listeners still exist: a
  // view leaving the tree tells its listener that it lost the activation.
  ui::ArvView* views[] = {&retryLink_,    &errorText_,   &statusText_,    &progressBar_,
                          &termsLink_,    &changeLink_,  &agreementText_, &pathText_,
                          &launchButton_, &closeButton_, &installButton_, &logo_};
  for (ui::ArvView* v : views) {
    if (v->parent()) v->Detach();
  }
  host_.SetListener(nullptr);
  if (comReady_) OleUninitialize();
}

bool InstallDialog::Create(ClientInstaller* client, GameInstaller* game) {
  if (!animationTimer_.Create(&animationProc_, 100)) return false;
  if (!progressTimer_.Create(&progressProc_, 500)) return false;
  // The folder browser (new style) and the taskbar object need OLE on this
  // thread.
  if (!comReady_) comReady_ = SUCCEEDED(OleInitialize(nullptr));

  client_ = client;
  game_ = game;

  tessar::sys::CreateParams params;
  params.style = tessar::sys::IsCompositionEnabled() ? kStyleComposited : kStylePlain;
  params.exStyle = 0;
  params.parent = nullptr;
  RECT area = tessar::sys::GetTaskbarWorkArea();
  // Sized for the DPI of the monitor it opens on (450 x 330 at 96 DPI).
  host_.SetDpi(tessar::sys::GetDpiForArea(area));
  int width = host_.scale().ToDevice(kWidth);
  int height = host_.scale().ToDevice(kHeight);
  int left = area.left + (std::abs(area.right - area.left) - width) / 2;
  int top = area.top + (std::abs(area.bottom - area.top) - height) / 2;
  if (!tessar::sys::RegisterWindowClass()) return false;
  if (!window_.Create(texts::kWindowTitle, left, top, width, height, params)) return false;
  // The window may have landed at another DPI than the monitor reported
  // (the system decides); keep its centre and follow it.
  int dpi = tessar::sys::GetWindowDpi(window_.GetHandle());
  if (dpi != host_.scale().dpi()) {
    ui::DpiScale scale(dpi);
    int w = scale.ToDevice(kWidth);
    int h = scale.ToDevice(kHeight);
    RECT r = {left + (width - w) / 2, top + (height - h) / 2, 0, 0};
    r.right = r.left + w;
    r.bottom = r.top + h;
    ApplyDpi(dpi, r);
  }

  // Taskbar progress exists from Windows 7 on (Vista has no ITaskbarList3,
  // so the creation fails there); Windows 10 and 11 report major version 10.
  if (tessar::sys::IsVersion6OrLater()) {
    CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_ALL, IID_ITaskbarList3,
                     taskbar_.put_void());
  }
  return true;
}

// ---- Window events ----

void InstallDialog::OnCreate(Base*, Window::CancelArgs& args) {
  if (!backBuffer_.Allocate(window_.width, window_.height)) {
    args.cancel = true;
    return;
  }
  // The views are laid out in 96-DPI units.
  host_.SetSize(host_.scale().ToLayout(window_.width), host_.scale().ToLayout(window_.height));
  if (!InitUI()) {
    MessageBoxW(nullptr, L"InitUI() return false (Halcyte Wizard)", L"Error", MB_ICONERROR);
    args.cancel = true;
    return;
  }
  accessible_ = ComRef<ui::ArvAccessible>(new ui::ArvAccessible(
      window_.GetHandle(), &host_, tessar::utils::Utf8ToWide(texts::kWindowTitle)));
  // Reading order.
  accessible_->SetChildren({&pathText_, &changeLink_, &installButton_, &agreementText_,
                            &termsLink_, &statusText_, &progressBar_, &errorText_, &retryLink_,
                            &launchButton_, &closeButton_});
  if (SystemHighContrast()) UseSystemColors(true);
  host_.Invalidate();
  animationTimer_.Start();
  SetForegroundWindow(window_.GetHandle());
}

void InstallDialog::OnActivate(Base*, Window::ActivateParam param) {
  if (param == tessar::sys::kActive) tessar::sys::ExtendFrameIntoClient(window_);
}

void InstallDialog::OnPaint(Base*, Window::PaintArgs& args) {
  {
    ui::Canvas canvas(backBuffer_.bitmap());
    host_.PaintWindow(canvas, ui::IRect::MakeLTRB(args.left, args.top, args.right, args.bottom));
  }
  if (backBuffer_.dc()) backBuffer_.BlitTo(args.dc, args.left, args.top, args.right, args.bottom);
}

void InstallDialog::OnMouse(Base*, tessar::sys::MouseEvent& event) {
  HWND hwnd = window_.GetHandle();
  if (event.type == tessar::sys::kMouseDown) {
    ::SetFocus(hwnd);
    ::SetCapture(hwnd);
  }
  tessar::sys::MouseEvent copy = event;
  host_.DispatchWindowMouseEvent(copy);
  if (event.type == tessar::sys::kMouseUp) ::ReleaseCapture();
  if (event.type == tessar::sys::kMouseLeave) window_.cursorKind = tessar::sys::kCursorArrow;
}

void InstallDialog::OnKey(Base*, tessar::sys::KeyEvent& event) {
  if (HandleDialogKey(event)) return;
  tessar::sys::KeyEvent copy = event;
  host_.OnKeyEvent(copy);
}

bool InstallDialog::HandleDialogKey(const tessar::sys::KeyEvent& event) {
  if (event.type != tessar::sys::kKeyDown) return false;
  switch (event.key) {
    case kKeyTab:
    case kKeyShiftTab:
      ShowFocusMarks();
      host_.FocusNext(event.key == kKeyShiftTab);
      return true;
    case kKeyEscape:
      OnCloseClick(nullptr);
      return true;
    default:
      return false;
  }
}

void InstallDialog::ShowFocusMarks() {
  if (host_.focus_marks()) return;
  // Tell the system too, as its own dialogs do on keyboard use; the
  // WM_UPDATEUISTATE that follows finds the marks already shown.
  ::SendMessageW(window_.GetHandle(), WM_CHANGEUISTATE, MAKEWPARAM(UIS_CLEAR, UISF_HIDEFOCUS), 0);
  host_.SetFocusMarks(true);
}

void InstallDialog::OnSystemClose(Base*, Window::EventArgs&) { OnCloseClick(nullptr); }

std::wstring InstallDialog::focusName() const {
  ui::ArvView* f = host_.focus();
  return f && f != &host_ ? f->AccessibleName() : std::wstring();
}

void InstallDialog::OnChar(Base*, tessar::sys::TextEvent& event) {
  tessar::sys::TextEvent copy = event;
  host_.OnTextEvent(copy);
}

void InstallDialog::OnSetFocus(Base*, Window::EventArgs&) {
  ui::ArvView* old = host_.focus();
  if (old) host_.KillFocus(old);
  host_.DeactivateChildren(nullptr);
  if (old && old != &host_) host_.OnDeactivate();
  // The keyboard focus comes back to the view that had it.
  if (ui::ArvView* v = host_.tab_focus()) host_.SetFocus(v);
}

void InstallDialog::OnKillFocus(Base*, Window::EventArgs&) { host_.SetFocus(&host_); }

void InstallDialog::OnMessage(Base*, Window::MessageArgs& args) {
  tessar::sys::WindowMessage& m = *args.message;
  switch (m.message) {
    case WM_GETOBJECT:
      if (static_cast<LONG>(m.lParam) == static_cast<LONG>(OBJID_CLIENT) && accessible_) {
        m.result = accessible_->Answer(m.wParam);
        args.handled = true;
      }
      return;
    case ui::ArvAccessible::kActionMessage:
      if (accessible_) accessible_->RunAction(m.wParam);
      m.result = 0;
      args.handled = true;
      return;
    case WM_UPDATEUISTATE:
      // The system's keyboard-cue state (Alt pressed, or our own change).
      if (HIWORD(m.wParam) & UISF_HIDEFOCUS) {
        if (LOWORD(m.wParam) == UIS_CLEAR) host_.SetFocusMarks(true);
        if (LOWORD(m.wParam) == UIS_SET) host_.SetFocusMarks(false);
      }
      return;
    case WM_SETTINGCHANGE:
      if (m.wParam == SPI_SETHIGHCONTRAST) UseSystemColors(SystemHighContrast());
      return;
    case WM_SYSCOLORCHANGE:
      if (systemColors_) UseSystemColors(true);
      return;
    default:
      break;
  }
  if (args.message->message == WM_DPICHANGED) {
    // The window moved to a monitor of another DPI (or the DPI changed):
    // take the place the system suggests and draw at the new scale.
    const RECT* suggested = reinterpret_cast<const RECT*>(args.message->lParam);
    if (suggested) ApplyDpi(LOWORD(args.message->wParam), *suggested);
    args.message->result = 0;
    args.handled = true;
    return;
  }
  if (tessar::sys::IsCompositionEnabled()) return;
  // Without composition no system frame is painted at all.
  if (args.message->message == WM_NCPAINT) {
    args.message->result = 0;
    args.handled = true;
  } else if (args.message->message == WM_NCACTIVATE) {
    args.message->result = 1;
    args.handled = true;
  }
}

void InstallDialog::ApplyDpi(int dpi, const RECT& bounds) {
  int width = bounds.right - bounds.left;
  int height = bounds.bottom - bounds.top;
  // The whole window is client area: the back buffer is the window's size.
  if (!backBuffer_.Allocate(width, height)) return;
  host_.SetDpi(dpi);
  ::SetWindowPos(window_.GetHandle(), nullptr, bounds.left, bounds.top, width, height,
                 SWP_NOZORDER | SWP_NOACTIVATE);
  host_.Invalidate();
}

void InstallDialog::OnNcMargins(Base*, Window::MarginArgs& args) {
  *args.left = 0;
  *args.top = 0;
  *args.right = 0;
  *args.bottom = 0;
}

// ---- Host listener ----

void InstallDialog::OnHostInvalidate(ui::ArvHost*, const ui::IRect& rect) {
  HWND hwnd = window_.GetHandle();
  if (!hwnd) return;
  RECT r = {rect.left, rect.top, rect.right, rect.bottom};
  ::InvalidateRect(hwnd, &r, TRUE);
}

void InstallDialog::OnHostCursor(ui::ArvHost*, int kind) {
  window_.cursorKind = (kind >= 1 && kind <= 6) ? kind : tessar::sys::kCursorNone;
}

void InstallDialog::OnHostFocusChanged(ui::ArvHost*, ui::ArvView* view) {
  if (accessible_ && view) accessible_->NotifyFocus(view);
}

void InstallDialog::OnHostMouseEvent(ui::ArvHost*, ui::MouseEvent& event) {
  if (event.type != tessar::sys::kMouseDown || event.button != tessar::sys::kMouseLeft) return;
  // A press on the background moves the window: the system's move loop
  // runs inside SendMessage until the button is released.
  HWND hwnd = window_.GetHandle();
  ::ReleaseCapture();
  if (static_cast<unsigned>(event.x) < static_cast<unsigned>(host_.width()) &&
      static_cast<unsigned>(event.y) < static_cast<unsigned>(host_.height())) {
    ::SendMessageW(hwnd, WM_NCLBUTTONDOWN, HTCAPTION, 0);
  }
  ui::MouseEvent up = event;
  up.type = tessar::sys::kMouseUp;
  host_.DispatchMouseEvent(up);
  ::ReleaseCapture();
}

}  // namespace halcyte
