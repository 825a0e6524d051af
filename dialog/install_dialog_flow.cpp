// InstallDialog: the clicks (install, change folder, terms, retry, launch,
// close) and the two timers: the animation tick and the progress poll that
// drives the mode machine.
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include "shell/product.h"
#include "shell/desktop_launch.h"
#include "shell/shell_helpers.h"
#include "dialog/install_dialog.h"
#include "dialog/install_texts.h"
#include "installer/client_installer.h"
#include "installer/game_installer.h"
#include "platform/sys/log.h"
#include "platform/utils/text.h"
#include "tollivo_config.h"

namespace halcyte {
namespace {

// The product web site: scheme and host of the home-page URL.
std::wstring TermsUrl() {
  // Keeps everything before the first '/' after "://", or before the first '/' at all when there
  // is no scheme; with no such '/' the whole URL is kept. kTermsPath is then appended and the
  // result converted to UTF-16.
  std::string home = TOLLIVO_HOME_URL;
  size_t scheme = home.find("://");
  size_t pathStart = home.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  std::string site = pathStart == std::string::npos ? home : home.substr(0, pathStart);
  return tessar::utils::Utf8ToWide(site + texts::kTermsPath);
}

}  // namespace

// ---- Clicks ----

void InstallDialog::OnChangeClick(ui::HyperLink*, int, int) {
  // An empty answer, such as a cancelled browser, leaves the folder and the path line unchanged.
  std::wstring path = BrowseForFolder(window_.GetHandle());
  if (!path.empty()) ChooseFolder(path);
}

namespace {

// Opens target as the signed-in user (the installer is elevated: a browser
// or client started with its token would run as administrator) and logs the
// route taken; `what` names the target in the log line.
void OpenAsDesktopUser(const char* what, const std::wstring& target) {
  std::string why;
  // Every route is logged; kNone means the target was not opened at all, and `why` then carries
  // the reason.
  switch (LaunchAsDesktopUser(target, &why)) {
    case LaunchRoute::kDesktopShell:
      TLOG_INFO << what << " opened through the desktop shell";
      break;
    case LaunchRoute::kUserToken:
      TLOG_INFO << what << " opened with the signed-in user's token (no desktop shell)";
      break;
    case LaunchRoute::kNone:
      TLOG_WARNING << what << " not opened (never as administrator): " << why << ": "
                   << tessar::utils::WideToUtf8(target);
      break;
  }
}

}  // namespace

void InstallDialog::OnTermsClick(ui::HyperLink*, int, int) {
  OpenAsDesktopUser("Terms page", TermsUrl());
}

void InstallDialog::OnInstallClick(ui::ArvButton*) {
  // Only a press in idle mode starts anything, so a repeated click or Enter once the views have
  // swapped does nothing.
  if (mode_ != kModeIdle) return;
  installButton_.SetVisible(false);
  pathText_.SetVisible(false);
  agreementText_.SetVisible(false);
  changeLink_.SetVisible(false);
  termsLink_.SetVisible(false);
  progressBar_.SetVisible(true);
  // SetStatusText skips both the update and the announcement when the line already holds this
  // text, as it does after InitUI.
  SetStatusText(texts::kPreparing);
  statusText_.SetVisible(true);
  // The client is started before the mode and the poll timer change, so the first tick polls a
  // started installer; the folder is passed as UTF-8.
  client_->Start(tessar::utils::WideToUtf8(installFolder_));
  mode_ = kModeInstallingClient;
  progressTimer_.Start();
}

void InstallDialog::OnRetryClick(ui::HyperLink*, int, int) {
  // The error line stays up until the first poll without an error, where ApplyPoll hides it. A
  // game failure with no game installer does nothing.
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
  OpenAsDesktopUser("Client", installFolder_ + L"\\" + kLauncherNameW);
  window_.Accept();
}

void InstallDialog::OnCloseClick(ui::ArvButton*) {
  // Finished or failed modes close without asking: a finished install gives 0 through Accept, and
  // a failure gives -1 through Reject.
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
  int answer = MessageBoxW(window_.GetHandle(), texts::kCancelQuestion, kNoticeTitle,
                           MB_ICONQUESTION | MB_YESNO);
  // Any answer other than Yes keeps the dialog open in its current mode.
  if (answer != IDYES) return;
  // Cancelling before the install started takes the OK path (0); once an installer has started it
  // takes the cancel path (-1).
  if (mode_ == kModeIdle) {
    window_.Accept();
  } else {
    window_.Reject();
  }
}

// ---- Timers ----

void InstallDialog::OnAnimationTick() { host_.Tick(); }

void InstallDialog::OnProgressTick() {
  // Ticks do nothing outside the two installing modes, and in mode 2 when there is no game
  // installer.
  if (mode_ == kModeInstallingClient) {
    ClientProgress p;
    client_->GetProgress(&p);
    ApplyPoll(EvaluateClientPoll(p, game_ != nullptr));
  } else if (mode_ == kModeInstallingGame && game_) {
    GameProgress p;
    game_->GetProgress(&p);
    ApplyPoll(EvaluateGamePoll(p, game_->gameName().c_str()));
  }
}

void InstallDialog::ApplyPoll(const PollOutcome& o) {
  // mode_ is taken from the outcome first, so the later mode check and the next tick see the new
  // mode.
  mode_ = o.mode;
  if (o.failed) {
    ShowFailure();
    return;
  }
  if (o.setStatus) SetStatusText(o.status);
  // Every poll without an error hides the error line and the retry link; this is how a retry
  // clears the failure.
  errorText_.SetVisible(false);
  retryLink_.SetVisible(false);
  statusText_.SetVisible(true);
  // This runs at most once per client completion, because the outcome has already moved mode_ to 2
  // and later ticks poll the game.
  if (o.startGame) game_->Start();
  if (o.finished) {
    progressTimer_.Stop();
    progressBar_.SetVisible(false);
    launchButton_.SetVisible(true);
    // The next thing to do: Enter starts the client.
    host_.SetFocus(&launchButton_);
  }

  // For example, a fraction of 0.4567 gives 4567 of 10000. The accessible notification fires only
  // when the shown percent changes.
  int value = ProgressValue(o.fraction);
  const int shownBefore = progressBar_.Percent();
  progressBar_.value = value;
  if (accessible_ && progressBar_.Percent() != shownBefore)
    accessible_->NotifyValueChange(&progressBar_);
  progressBar_.caption.clear();
  if (taskbar_) taskbar_->SetProgressValue(window_.GetHandle(), value, kProgressRange);
  // Clears any error state left by an earlier failure.
  progressBar_.state = ui::ProgressBar::kStateNormal;
  progressBar_.Invalidate();
  SetTaskbarState(TBPF_NORMAL);
  // The timer was stopped above, so Finish runs only on the poll that reached mode 3.
  if (mode_ == kModeFinished) Finish();
}

void InstallDialog::ShowFailure() {
  const std::wstring error = texts::kInstallError;
  // The error text and the retry link are centred together as one row at the status line's height,
  // and the text's measured width fixes both x positions.
  TextLinkRow row = CentreTextLinkRow(Measure(error), Measure(texts::kRetry));
  errorText_.SetText(error.c_str());
  if (accessible_) accessible_->NotifyNameChange(&errorText_);
  errorText_.SetPosition(row.textX, kStatusY);
  errorText_.SetSize(row.textWidth, kLineHeight);
  retryLink_.SetPosition(row.linkX, kStatusY);
  statusText_.SetVisible(false);
  errorText_.SetVisible(true);
  retryLink_.SetVisible(true);
  progressBar_.state = ui::ProgressBar::kStateError;
  progressBar_.Invalidate();
  SetTaskbarState(TBPF_ERROR);
  // Stopping the poll holds the failed mode until OnRetryClick restarts the timer.
  progressTimer_.Stop();
}

void InstallDialog::Finish() {
  SetTaskbarState(TBPF_NOPROGRESS);
  // Flashes the taskbar button once so that a user working in another window notices the end.
  FLASHWINFO flash = {};
  flash.cbSize = sizeof(flash);
  flash.hwnd = window_.GetHandle();
  flash.dwFlags = FLASHW_TRAY;
  flash.uCount = 1;
  flash.dwTimeout = 100;
  FlashWindowEx(&flash);
}

void InstallDialog::SetStatusText(const std::wstring& text) {
  // Unchanged text is neither set nor announced, so polls every 500 ms that repeat a percent do
  // not flood screen readers.
  if (text == statusText_.text) return;
  statusText_.SetText(text.c_str());
  if (accessible_) accessible_->NotifyNameChange(&statusText_);
}

void InstallDialog::SetTaskbarState(int flags) {
  if (taskbar_) taskbar_->SetProgressState(window_.GetHandle(), static_cast<TBPFLAG>(flags));
}

}  // namespace halcyte
