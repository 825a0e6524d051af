// InstallDialog: building the view tree (layout, texts, fonts, pictures) and
// the install folder with its path line.
#include <windows.h>

#include <cmath>

#include "shell/product.h"
#include "shell/shell_helpers.h"
#include "installer/install_folder.h"
#include "dialog/install_dialog.h"
#include "dialog/install_texts.h"
#include "platform/utils/text.h"

namespace halcyte {
namespace {

// These are opaque ARGB values; UseSystemColors(false) restores these same values to the texts and
// links.
constexpr uint32_t kGrey = 0xFF666666u;
constexpr uint32_t kLinkGreen = 0xFF75AE00u;

// All three fonts differ only in size and alignment; the colour set here is black, and each view
// sets its own textColor.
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

}  // namespace

// ---- Building the views ----

bool InstallDialog::InitUI() {
  // This order is the host's child order, and the tab order is set separately further down.
  ui::ArvView* order[] = {&logo_,        &installButton_, &closeButton_, &launchButton_,
                          &pathText_,    &agreementText_, &changeLink_,  &termsLink_,
                          &progressBar_, &statusText_,    &errorText_,   &retryLink_};
  for (ui::ArvView* v : order) host_.AddChild(v);

  // fontA_ is also the font Measure uses, so measured widths match the size-12 texts and links.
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
  // The status line starts with the preparing text but hidden, and OnInstallClick shows it.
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
  // The 2x picture is tried only when the 1x picture loaded, so a view never ends up with only the
  // double-density image.
  if (LoadPngResource(L"RES\\CLOSE", png, pngSize)) {
    closeButton_.SetBackgroundPng(png, static_cast<int>(pngSize));
    // The same artwork at twice the size, for high-DPI screens.
    if (LoadPngResource(L"RES\\CLOSE_2X", png, pngSize)) {
      closeButton_.SetBackgroundDoubleDensityPng(png, static_cast<int>(pngSize));
    }
  }

  // The adapters send each view's click to the matching On*Click method.
  installButton_.listener = &installAdapter_;
  closeButton_.listener = &closeAdapter_;
  launchButton_.listener = &launchAdapter_;
  changeLink_.listener = &changeAdapter_;
  termsLink_.listener = &termsAdapter_;
  retryLink_.listener = &retryAdapter_;

  if (LoadPngResource(L"RES\\LOGO", png, pngSize)) {
    logo_.SetPng(png, static_cast<int>(pngSize));
    if (LoadPngResource(L"RES\\LOGO_2X", png, pngSize)) {
      logo_.SetDoubleDensityPng(png, static_cast<int>(pngSize));
    }
  }

  SetUpLink(changeLink_, texts::kChange);
  SetUpLink(termsLink_, texts::kTerms);
  SetUpLink(retryLink_, texts::kRetry);
  retryLink_.SetVisible(false);

  // The range 0 to kProgressRange matches ProgressValue, so a fraction maps straight onto both the
  // bar and the taskbar value.
  progressBar_.minimum = 0;
  progressBar_.maximum = kProgressRange;
  progressBar_.value = 0;
  progressBar_.SetVisible(false);
  progressBar_.SetEnabled(true);

  // These are 96-DPI coordinates in the 450 x 330 area. The logo and the buttons are centred; for
  // example 123 + 204 / 2 = 225.
  logo_.SetPosition(95, 58);
  logo_.SetSize(260, 80);
  closeButton_.SetPosition(434, 4);
  closeButton_.SetSize(12, 12);
  installButton_.SetPosition(123, 206);
  installButton_.SetSize(204, 62);
  // The launch button takes the install button's place, and the two are never visible at the same
  // time.
  launchButton_.SetPosition(123, 206);
  launchButton_.SetSize(204, 62);
  pathText_.SetPosition(71, 166);
  pathText_.SetSize(285, kLineHeight);
  changeLink_.SetPosition(355, 166);
  // For example, a text of 300 px and a link of 50 px give textX = (445 - 350) / 2 = 47 and linkX
  // = 47 + 300 + 5 = 352.
  TextLinkRow agreement = CentreTextLinkRow(Measure(texts::kAgreement), Measure(texts::kTerms));
  agreementText_.SetPosition(agreement.textX, 278);
  agreementText_.SetSize(agreement.textWidth, kLineHeight);
  termsLink_.SetPosition(agreement.linkX, 278);
  progressBar_.SetPosition(60, 220);
  progressBar_.SetSize(330, 32);
  statusText_.SetPosition(60, kStatusY);
  statusText_.SetSize(330, kLineHeight);
  // ShowFailure computes both x positions again each time the error line appears.
  errorText_.SetPosition(0, kStatusY);
  retryLink_.SetPosition(0, kStatusY);

  // Keyboard and screen readers.
  closeButton_.accessibleName = texts::kCloseName;
  progressBar_.accessibleName = texts::kProgressName;
  host_.SetTabOrder({&changeLink_, &installButton_, &termsLink_, &retryLink_, &launchButton_,
                     &closeButton_});
  host_.SetFocus(&installButton_);

  // This runs last, after fontA_ is set up, because the path line is fitted with Measure.
  LoadDefaultFolder();
  return true;
}

namespace {

uint32_t SystemColor(int index) {
  // COLORREF holds red in its low byte; the bytes are repacked here as opaque ARGB for the views.
  COLORREF c = GetSysColor(index);
  return 0xFF000000u | (static_cast<uint32_t>(GetRValue(c)) << 16) |
         (static_cast<uint32_t>(GetGValue(c)) << 8) | GetBValue(c);
}

// Rec. 601 luma, 0 .. 255.
int Luma(uint32_t argb) {
  // The weights add up to 1000, so the result stays within 0 to 255, and white gives 255.
  return static_cast<int>((((argb >> 16) & 255) * 299 + ((argb >> 8) & 255) * 587 + (argb & 255) * 114) /
                          1000);
}

// The system's link colour, or its text colour where the link colour would
// hardly stand out from the window (schemes that leave it light grey on
// white).
uint32_t SystemLinkColor() {
  uint32_t link = SystemColor(COLOR_HOTLIGHT);
  uint32_t window = SystemColor(COLOR_WINDOW);
  int d = Luma(link) - Luma(window);
  // The link colour is kept only when it differs from the window by 100 or more in luma; for
  // example, a link of 200 on a window of 255 differs by 55 and falls back to the text colour.
  return (d < 0 ? -d : d) >= 100 ? link : SystemColor(COLOR_WINDOWTEXT);
}

}  // namespace

void InstallDialog::UseSystemColors(bool on) {
  systemColors_ = on;
  // Every colour is chosen by `on`, so a call with false restores the dialog's own palette rather
  // than simply leaving the current colours in place.
  const uint32_t text = on ? SystemColor(COLOR_WINDOWTEXT) : kGrey;
  const uint32_t link = on ? SystemLinkColor() : kLinkGreen;
  host_.topColor = on ? SystemColor(COLOR_WINDOW) : InstallHost::kTopColor;
  host_.bottomColor = on ? SystemColor(COLOR_WINDOW) : InstallHost::kBottomColor;
  host_.frameColor = on ? SystemColor(COLOR_WINDOWFRAME) : InstallHost::kFrameColor;
  host_.focusMarkColor = on ? SystemColor(COLOR_WINDOWTEXT) : ui::ArvHost::kFocusMarkColor;
  for (ui::StaticText* t : {&pathText_, &agreementText_, &errorText_, &statusText_}) {
    t->textColor = text;
    t->Invalidate();
  }
  // The widgets' own colours, to go back to.
  const ui::HyperLink linkLook;
  const ui::ClassicButton buttonLook;
  const ui::ProgressBar barLook;
  for (ui::HyperLink* l : {&changeLink_, &termsLink_, &retryLink_}) {
    l->textColor = link;
    l->linkColor = on ? link : linkLook.linkColor;
    l->hoverLinkColor = on ? link : linkLook.hoverLinkColor;
    l->pressedLinkColor = on ? link : linkLook.pressedLinkColor;
    l->disabledLinkColor = on ? SystemColor(COLOR_GRAYTEXT) : linkLook.disabledLinkColor;
    l->Invalidate();
  }
  ui::ClassicButton::ColorSet system;
  const uint32_t face = SystemColor(COLOR_BTNFACE);
  const uint32_t edge = SystemColor(COLOR_BTNTEXT);
  const uint32_t hot = SystemColor(COLOR_HIGHLIGHT);
  system.state[ui::ClassicButton::kNormal] = {face, face, edge};
  system.state[ui::ClassicButton::kHot] = {face, face, hot};
  system.state[ui::ClassicButton::kPressed] = {face, face, hot};
  system.state[ui::ClassicButton::kDisabled] = {face, face, SystemColor(COLOR_GRAYTEXT)};
  for (ui::ClassicButton* b : {&installButton_, &launchButton_, &closeButton_}) {
    // When `on` is set, each of the three colour sets gets the same system set.
    for (int i = 0; i < 3; ++i) b->colors[i] = on ? system : buttonLook.colors[i];
    b->captionColor = on ? edge : buttonLook.captionColor;
    b->disabledCaptionColor = on ? SystemColor(COLOR_GRAYTEXT) : buttonLook.disabledCaptionColor;
    b->Invalidate();
  }
  // The close picture is drawn for the dialog's own background; on the
  // system's a plain mark in the button text colour stays legible.
  closeButton_.drawBackground = on ? 0 : 1;
  closeButton_.caption = on ? texts::kCloseMark : L"";
  closeButton_.captionStyle = fontA_;
  closeButton_.captionStyle.alignment = 1;
  progressBar_.trackColor = on ? SystemColor(COLOR_WINDOW) : barLook.trackColor;
  progressBar_.frameColor = on ? SystemColor(COLOR_WINDOWTEXT) : barLook.frameColor;
  progressBar_.errorFrameColor = on ? SystemColor(COLOR_WINDOWTEXT) : barLook.errorFrameColor;
  // fills is indexed by progress-bar state: kStateNormal gets the highlight colour, and the other
  // two get the grey text colour.
  for (int i = 0; i < 3; ++i) {
    // Progress in the selection colour; error and inactive fills in grey.
    uint32_t fill = SystemColor(i == ui::ProgressBar::kStateNormal ? COLOR_HIGHLIGHT : COLOR_GRAYTEXT);
    progressBar_.fills[i] = on ? ui::ProgressBar::FillColors{fill, fill} : barLook.fills[i];
  }
  host_.Invalidate();
}

void InstallDialog::SetUpLink(ui::HyperLink& link, const wchar_t* text) {
  std::wstring t = text;
  // The width is the measured text plus 5 px, the same margin CentreTextLinkRow uses for the
  // link's x position.
  link.SetSize(Measure(t) + 5, kLineHeight);
  link.SetText(text);
  // The link covers the whole text, from index 0 through size - 1.
  link.AddLink(0, static_cast<int>(t.size()) - 1, nullptr);
}

int InstallDialog::Measure(const std::wstring& text) const {
  ui::Paint paint = fontA_.MakePaint();
  // Rounds to the nearest pixel; for example, 83.5 becomes 84.
  float w = paint.MeasureText(text.c_str(), text.size());
  return static_cast<int>(std::floor(w + 0.5f));
}

// ---- Install folder ----

void InstallDialog::LoadDefaultFolder() {
  installFolder_ = DefaultInstallFolder();
  RefreshPathText();
}

void InstallDialog::RefreshPathText() {
  pathText_.SetText(
      FitPathText(installFolder_, [this](const std::wstring& t) { return Measure(t); }).c_str());
  // A screen reader reads the whole folder, also where the line is cut.
  pathText_.accessibleName = texts::kInstallTo + installFolder_;
  if (accessible_) accessible_->NotifyNameChange(&pathText_);
}

void InstallDialog::ChooseFolder(const std::wstring& path) {
  // ApplyFolderRule may change the chosen path before it is stored and shown.
  installFolder_ = ApplyFolderRule(path);
  RefreshPathText();
}

}  // namespace halcyte
