#include "dialog/install_dialog.h"

#include <windows.h>
#include <ole2.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cmath>

#include "app/shell_helpers.h"
#include "dialog/install_texts.h"
#include "dialog/shell_launch.h"
#include "installer/client_installer.h"
#include "installer/game_installer.h"
#include "platform/sys/composition.h"
#include "platform/sys/log.h"
#include "platform/sys/registry.h"
#include "platform/sys/system_info.h"
#include "platform/sys/window_class.h"
#include "platform/sys/work_area.h"
#include "platform/utils/text.h"
#include "tollivo_config.h"

namespace halcyte {
namespace {

constexpr DWORD kStyleComposited = WS_CLIPCHILDREN | WS_CLIPSIBLINGS | WS_THICKFRAME;  // 0x06040000
constexpr DWORD kStylePlain = kStyleComposited | WS_POPUP;                           // 0x86040000
constexpr uint32_t kGrey = 0xFF666666u;
constexpr uint32_t kLinkGreen = 0xFF75AE00u;
constexpr int kLineHeight = 20;
constexpr int kStatusY = 177;
constexpr UINT kBrowseFlags = BIF_RETURNONLYFSDIRS | BIF_DONTGOBELOWDOMAIN | BIF_NEWDIALOGSTYLE;  // 0x43

void MakeFont(ui::ArvTextStyle& font, int size, int alignment) {
  font.size = size;
  font.alignment = alignment;
  font.encoding = 1;
  font.antiAlias = 1;
  font.lcdText = 1;
  font.SetFaceName(texts::kFontFaceUtf8);
  font.style = 0;
  font.color = 0xFF000000u;
  font.underline = 0;
}

// The product web site: scheme and host of the home-page URL.
std::wstring TermsUrl() {
  std::string home = TOLLIVO_HOME_URL;
  size_t scheme = home.find("://");
  size_t pathStart = home.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  std::string site = pathStart == std::string::npos ? home : home.substr(0, pathStart);
  return tessar::utils::Utf8ToWide(site + texts::kTermsPath);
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

  hostAdapter_.target = this;
  hostAdapter_.onHostInvalidate = &InstallDialog::OnHostInvalidate;
  hostAdapter_.onHostCursor = &InstallDialog::OnHostCursor;
  hostAdapter_.onHostMouseEvent = &InstallDialog::OnHostMouseEvent;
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
  window_.Destroy();
  backBuffer_.Release();
  taskbar_.reset();
  // Take the views out of the tree while their listeners still exist: a
  // view leaving the tree tells its listener that it lost the activation.
  ui::ArvView* views[] = {&retryLink_,  &errorText_,   &statusText_,    &progressBar_,
                          &termsLink_,  &changeLink_,  &agreementText_, &pathText_,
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
  int left = area.left + (std::abs(area.right - area.left) - kWidth) / 2;
  int top = area.top + (std::abs(area.bottom - area.top) - kHeight) / 2;
  if (!tessar::sys::RegisterWindowClass()) return false;
  if (!window_.Create(texts::kWindowTitle, left, top, kWidth, kHeight, params)) return false;

  if (tessar::sys::IsVersion6()) {
    CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_ALL, IID_ITaskbarList3, taskbar_.put_void());
  }
  return true;
}

// ---- Window events ----

void InstallDialog::OnCreate(Base*, Window::CancelArgs& args) {
  if (!backBuffer_.Allocate(window_.width, window_.height)) {
    args.cancel = true;
    return;
  }
  host_.SetSize(window_.width, window_.height);
  if (!InitUI()) {
    MessageBoxW(nullptr, L"InitUI() return false (Halcyte Wizard)", L"Error", MB_ICONERROR);
    args.cancel = true;
    return;
  }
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
    host_.Paint(canvas, ui::IRect::MakeLTRB(args.left, args.top, args.right, args.bottom));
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
  host_.DispatchMouseEvent(copy);
  if (event.type == tessar::sys::kMouseUp) ::ReleaseCapture();
  if (event.type == tessar::sys::kMouseLeave) window_.cursorKind = tessar::sys::kCursorArrow;
}

void InstallDialog::OnKey(Base*, tessar::sys::KeyEvent& event) {
  tessar::sys::KeyEvent copy = event;
  host_.OnKeyEvent(copy);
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
}

void InstallDialog::OnKillFocus(Base*, Window::EventArgs&) { host_.SetFocus(&host_); }

void InstallDialog::OnMessage(Base*, Window::MessageArgs& args) {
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

void InstallDialog::OnHostMouseEvent(ui::ArvHost*, ui::MouseEvent& event) {
  if (event.type != tessar::sys::kMouseDown || event.button != tessar::sys::kMouseLeft) return;
  // A press on the background moves the window: the system's move loop
  // runs inside SendMessage until the button is released.
  HWND hwnd = window_.GetHandle();
  ::ReleaseCapture();
  if (static_cast<unsigned>(event.x) < static_cast<unsigned>(window_.width) &&
      static_cast<unsigned>(event.y) < static_cast<unsigned>(window_.height)) {
    ::SendMessageW(hwnd, WM_NCLBUTTONDOWN, HTCAPTION, 0);
  }
  ui::MouseEvent up = event;
  up.type = tessar::sys::kMouseUp;
  host_.DispatchMouseEvent(up);
  ::ReleaseCapture();
}

// ---- Building the views ----

bool InstallDialog::InitUI() {
  ui::ArvView* order[] = {&logo_,         &installButton_, &closeButton_, &launchButton_,
                          &pathText_,     &agreementText_, &changeLink_,  &termsLink_,
                          &progressBar_,  &statusText_,    &errorText_,   &retryLink_};
  for (ui::ArvView* v : order) host_.AddChild(v);

  MakeFont(fontA_, 12, 0);
  MakeFont(fontB_, 12, 1);
  MakeFont(fontC_, 24, 1);

  pathText_.style = fontA_;
  pathText_.textColor = kGrey;
  pathText_.SetText(texts::kInstallTo);
  agreementText_.style = fontA_;
  agreementText_.textColor = kGrey;
  agreementText_.SetText(texts::kAgreement);
  for (ui::HyperLink* link : {&changeLink_, &termsLink_, &retryLink_}) {
    link->backgroundColor = 0;
    link->style = fontA_;
    link->textColor = kLinkGreen;
  }
  statusText_.style = fontB_;
  statusText_.textColor = kGrey;
  statusText_.SetText(texts::kPreparing);
  statusText_.SetVisible(false);
  errorText_.style = fontA_;
  errorText_.textColor = kGrey;
  errorText_.SetVisible(false);

  installButton_.caption = texts::kInstall;
  installButton_.captionStyle = fontC_;
  launchButton_.caption = texts::kLaunch;
  launchButton_.captionStyle = fontC_;
  launchButton_.SetVisible(false);
  const void* png = nullptr;
  DWORD pngSize = 0;
  if (LoadPngResource(L"RES\\CLOSE", png, pngSize)) {
    closeButton_.SetBackgroundPng(png, static_cast<int>(pngSize));
  }

  installButton_.listener = &installAdapter_;
  closeButton_.listener = &closeAdapter_;
  launchButton_.listener = &launchAdapter_;
  changeLink_.listener = &changeAdapter_;
  termsLink_.listener = &termsAdapter_;
  retryLink_.listener = &retryAdapter_;

  if (LoadPngResource(L"RES\\LOGO", png, pngSize)) {
    logo_.SetPng(png, static_cast<int>(pngSize));
  }

  SetUpLink(changeLink_, texts::kChange);
  SetUpLink(termsLink_, texts::kTerms);
  SetUpLink(retryLink_, texts::kRetry);
  retryLink_.SetVisible(false);

  progressBar_.minimum = 0;
  progressBar_.maximum = kProgressRange;
  progressBar_.value = 0;
  progressBar_.SetVisible(false);
  progressBar_.SetEnabled(true);

  logo_.SetPosition(95, 58);
  logo_.SetSize(260, 80);
  closeButton_.SetPosition(434, 4);
  closeButton_.SetSize(12, 12);
  installButton_.SetPosition(123, 206);
  installButton_.SetSize(204, 62);
  launchButton_.SetPosition(123, 206);
  launchButton_.SetSize(204, 62);
  pathText_.SetPosition(71, 166);
  pathText_.SetSize(285, kLineHeight);
  changeLink_.SetPosition(355, 166);
  TextLinkRow agreement = CentreTextLinkRow(Measure(texts::kAgreement), Measure(texts::kTerms));
  agreementText_.SetPosition(agreement.textX, 278);
  agreementText_.SetSize(agreement.textWidth, kLineHeight);
  termsLink_.SetPosition(agreement.linkX, 278);
  progressBar_.SetPosition(60, 220);
  progressBar_.SetSize(330, 32);
  statusText_.SetPosition(60, kStatusY);
  statusText_.SetSize(330, kLineHeight);
  errorText_.SetPosition(0, kStatusY);
  retryLink_.SetPosition(0, kStatusY);

  LoadDefaultFolder();
  return true;
}

void InstallDialog::SetUpLink(ui::HyperLink& link, const wchar_t* text) {
  std::wstring t = text;
  link.SetSize(Measure(t) + 5, kLineHeight);
  link.SetText(text);
  link.AddLink(0, static_cast<int>(t.size()) - 1, nullptr);
}

int InstallDialog::Measure(const std::wstring& text) const {
  ui::Paint paint = fontA_.MakePaint();
  float w = paint.MeasureText(text.c_str(), text.size());
  return static_cast<int>(std::floor(w + 0.5f));
}

// ---- Install folder ----

void InstallDialog::LoadDefaultFolder() {
  HKEY key = nullptr;
  if (tessar::sys::RegOpen("r", key, texts::kUninstallKey)) {
    std::string location;
    tessar::sys::RegGetString(location, key, "InstallLocation");
    RegCloseKey(key);
    installFolder_ = ApplyFolderRule(tessar::utils::Utf8ToWide(location));
  } else {
    std::wstring programFiles;
    GetKnownFolder(programFiles, kFolderProgramFiles);
    installFolder_ = programFiles + L"\\" + texts::kProductFolder;
  }
  RefreshPathText();
}

void InstallDialog::RefreshPathText() {
  pathText_.SetText(FitPathText(installFolder_, [this](const std::wstring& t) { return Measure(t); }).c_str());
}

void InstallDialog::ChooseFolder(const std::wstring& path) {
  installFolder_ = ApplyFolderRule(path);
  RefreshPathText();
}

// ---- Clicks ----

void InstallDialog::OnChangeClick(ui::HyperLink*, int, int) {
  wchar_t displayName[MAX_PATH] = {};
  BROWSEINFOW info = {};
  info.hwndOwner = window_.GetHandle();
  info.pszDisplayName = displayName;
  info.lpszTitle = texts::kChooseFolder;
  info.ulFlags = kBrowseFlags;
  PIDLIST_ABSOLUTE item = SHBrowseForFolderW(&info);
  if (!item) return;
  wchar_t path[MAX_PATH] = {};
  BOOL ok = SHGetPathFromIDListW(item, path);
  CoTaskMemFree(item);
  if (ok && path[0]) ChooseFolder(path);
}

void InstallDialog::OnTermsClick(ui::HyperLink*, int, int) {
  ShellExecuteW(nullptr, L"open", TermsUrl().c_str(), nullptr, nullptr, SW_SHOW);
}

void InstallDialog::OnInstallClick(ui::ArvButton*) {
  if (mode_ != kModeIdle) return;
  installButton_.SetVisible(false);
  pathText_.SetVisible(false);
  agreementText_.SetVisible(false);
  changeLink_.SetVisible(false);
  termsLink_.SetVisible(false);
  progressBar_.SetVisible(true);
  statusText_.SetText(texts::kPreparing);
  statusText_.SetVisible(true);
  client_->Start(tessar::utils::WideToUtf8(installFolder_));
  mode_ = kModeInstallingClient;
  progressTimer_.Start();
}

void InstallDialog::OnRetryClick(ui::HyperLink*, int, int) {
  if (mode_ == kModeClientFailed) {
    mode_ = kModeInstallingClient;
    client_->Retry(kClientSpec);
    progressTimer_.Start();
  } else if (mode_ == kModeGameFailed && game_) {
    mode_ = kModeInstallingGame;
    game_->Retry(kGameLibrary);
    progressTimer_.Start();
  }
}

void InstallDialog::OnLaunchClick(ui::ArvButton*) {
  // The installer is elevated; the client must run with the user's rights.
  const std::wstring launcher = installFolder_ + L"\\" + texts::kLauncherName;
  switch (LaunchAsDesktopUser(launcher)) {
    case LaunchRoute::kDesktopShell:
      TLOG_INFO << "Client started through the desktop shell";
      break;
    case LaunchRoute::kDirect:
      TLOG_INFO << "Client started directly (no desktop shell)";
      break;
    case LaunchRoute::kNone:
      TLOG_WARNING << "Client could not be started: " << launcher;
      break;
  }
  window_.Accept();
}

void InstallDialog::OnCloseClick(ui::ArvButton*) {
  switch (mode_) {
    case kModeFinished:
      window_.Accept();
      return;
    case kModeClientFailed:
    case kModeGameFailed:
      window_.Reject();
      return;
    default:
      break;
  }
  int answer = MessageBoxW(window_.GetHandle(), texts::kCancelQuestion, texts::kNotice,
                           MB_ICONQUESTION | MB_YESNO);
  if (answer != IDYES) return;
  if (mode_ == kModeIdle) {
    window_.Accept();
  } else {
    window_.Reject();
  }
}

// ---- Timers ----

void InstallDialog::OnAnimationTick() { host_.Tick(); }

void InstallDialog::OnProgressTick() {
  if (mode_ == kModeInstallingClient) {
    ClientProgress p;
    client_->GetProgress(&p);
    ClientSnapshot s;
    s.stage = p.stage;
    s.error = p.error;
    s.downloaded = p.downloaded;
    s.downloadTotal = p.downloadTotal;
    s.written = p.written;
    s.writeTotal = p.writeTotal;
    ApplyPoll(EvaluateClientPoll(s, game_ != nullptr));
  } else if (mode_ == kModeInstallingGame && game_) {
    GameProgress p;
    game_->GetProgress(&p);
    GameSnapshot s;
    s.stage = p.stage;
    s.error = p.error;
    s.written = p.written;
    s.writeTotal = p.writeTotal;
    ApplyPoll(EvaluateGamePoll(s, game_->gameName().c_str()));
  }
}

void InstallDialog::ApplyPoll(const PollOutcome& o) {
  mode_ = o.mode;
  if (o.failed) {
    ShowFailure();
    return;
  }
  if (o.setStatus) statusText_.SetText(o.status.c_str());
  errorText_.SetVisible(false);
  retryLink_.SetVisible(false);
  statusText_.SetVisible(true);
  if (o.startGame) game_->Start();
  if (o.finished) {
    progressTimer_.Stop();
    progressBar_.SetVisible(false);
    launchButton_.SetVisible(true);
  }

  int value = ProgressValue(o.fraction);
  progressBar_.value = value;
  progressBar_.caption.clear();
  if (taskbar_) taskbar_->SetProgressValue(window_.GetHandle(), value, kProgressRange);
  progressBar_.state = ui::ProgressBar::kStateNormal;
  progressBar_.Invalidate();
  SetTaskbarState(TBPF_NORMAL);
  if (mode_ == kModeFinished) Finish();
}

void InstallDialog::ShowFailure() {
  const std::wstring error = texts::kInstallError;
  TextLinkRow row = CentreTextLinkRow(Measure(error), Measure(texts::kRetry));
  errorText_.SetText(error.c_str());
  errorText_.SetPosition(row.textX, kStatusY);
  errorText_.SetSize(row.textWidth, kLineHeight);
  retryLink_.SetPosition(row.linkX, kStatusY);
  statusText_.SetVisible(false);
  errorText_.SetVisible(true);
  retryLink_.SetVisible(true);
  progressBar_.state = ui::ProgressBar::kStateError;
  progressBar_.Invalidate();
  SetTaskbarState(TBPF_ERROR);
  progressTimer_.Stop();
}

void InstallDialog::Finish() {
  SetTaskbarState(TBPF_NOPROGRESS);
  FLASHWINFO flash = {};
  flash.cbSize = sizeof(flash);
  flash.hwnd = window_.GetHandle();
  flash.dwFlags = FLASHW_TRAY;
  flash.uCount = 1;
  flash.dwTimeout = 100;
  FlashWindowEx(&flash);
}

void InstallDialog::SetTaskbarState(int flags) {
  if (taskbar_) taskbar_->SetProgressState(window_.GetHandle(), static_cast<TBPFLAG>(flags));
}

}  // namespace halcyte
