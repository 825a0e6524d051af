/*
 * Draws the button's four states in one of two ways. It paints a vertical gradient box with a
 * hairline border from the colour set chosen by the check state, or it draws nine-patch slices cut
 * from a state picture. An optional icon slice and the caption follow. SetIndex ties the check
 * fields to both ways: it picks the colour set and the picture column, while the state number
 * picks the picture row.
 */
#include "views/classic_button.h"

namespace halcyte {
namespace ui {

namespace {

// The middle third of a w x h picture, the default nine-patch centre.
IRect DefaultCenter(int w, int h) { return IRect::MakeLTRB(w / 3, h / 3, w - w / 3, h - h / 3); }

Rect Whole(const ArvView& v) {
  return Rect::MakeXYWH(0, 0, static_cast<float>(v.width()), static_cast<float>(v.height()));
}

}  // namespace

ClassicButton::ClassicButton() {
  colors[0].state[kNormal] = {0xFFFFFFFFu, 0xFFD9D9D9u, 0xFF999999u};
  colors[0].state[kHot] = {0xFFFFFFFFu, 0xFFEAEAEAu, 0xFFAAAAAAu};
  colors[0].state[kPressed] = {0xFFEBEBEBu, 0xFFD3D3D3u, 0xFF999999u};
  colors[0].state[kDisabled] = {0xFFFFFFFFu, 0xFFD9D9D9u, 0xFFBBBBBBu};
  colors[1] = colors[0];
  colors[2] = colors[0];
  captionStyle.alignment = 1;
  captionStyle.SetFaceName("Microsoft YaHei");
}

ClassicButton::~ClassicButton() {}

// The picture is created once and then reused. A failed decode or a non-positive size resets it
// rather than dropping it, so background_ stays non-null and DrawLook draws no background instead
// of falling back to the gradient.
bool ClassicButton::SetBackgroundPng(const void* data, int size) {
  if (!background_) background_.reset(new Bitmap());
  bool ok = size > 0 && DecodePng(data, static_cast<size_t>(size), background_.get());
  if (!ok) background_->Reset();
  Invalidate();
  return ok;
}

bool ClassicButton::SetBackgroundDoubleDensityPng(const void* data, int size) {
  if (!background_ || size <= 0) return false;
  bool ok = AttachDoubleDensityPng(data, static_cast<size_t>(size), background_.get());
  Invalidate();
  return ok;
}

bool ClassicButton::SetIconPng(const void* data, int size) {
  if (!icon_) icon_.reset(new Bitmap());
  bool ok = size > 0 && DecodePng(data, static_cast<size_t>(size), icon_.get());
  if (!ok) icon_->Reset();
  Invalidate();
  return ok;
}

// Check mode 0 ignores both checked flags. checked2 counts only in mode 2, where it wins over
// checked.
int ClassicButton::SetIndex() const {
  if (checked2 && checkMode == 2) return 2;
  if (checked && (checkMode == 1 || checkMode == 2)) return 1;
  return 0;
}

// A 90 x 120 picture in check mode 1 gives 45 x 30 slices, and checked plus pressed takes the
// slice at (45, 60). A picture narrower than its column count or shorter than 4 pixels fails.
bool ClassicButton::Slice(const Bitmap& picture, int state, Bitmap* out) const {
  if (picture.IsEmpty()) return false;
  int columns = checkMode == 1 ? 2 : (checkMode == 2 ? 3 : 1);
  int w = picture.Width() / columns;
  int h = picture.Height() / 4;
  if (w <= 0 || h <= 0) return false;
  return picture.ExtractSubset(out, IRect::MakeXYWH(SetIndex() * w, state * h, w, h));
}

void ClassicButton::DrawLook(Canvas& canvas, int state) {
  if (drawBackground) {
    if (background_) {
      // A picture that failed to decode draws nothing; no gradient
      // fallback.
      Bitmap slice;
      if (Slice(*background_, state, &slice)) {
        // With no centre set, a 30 x 30 slice stretches only its middle (10, 10, 20, 20).
        IRect c = backgroundCenter.IsEmpty() ? DefaultCenter(slice.Width(), slice.Height())
                                             : backgroundCenter;
        canvas.DrawBitmapNine(slice, c, Whole(*this), nullptr);
      }
    } else {
      const StateColors& sc = colors[SetIndex()].state[state];
      Paint fill;
      fill.SetLinearGradient(0, 0, 0, static_cast<float>(height()), sc.top, sc.bottom);
      canvas.DrawRect(Whole(*this), fill);
      Paint border;
      border.SetStyle(Paint::kStroke_Style);
      border.SetStrokeWidth(0);
      border.SetColor(sc.border);
      // Right and bottom sit at width - 1 and height - 1, the view's last pixel column and row.
      canvas.DrawRect(
          Rect::MakeLTRB(0, 0, static_cast<float>(width() - 1), static_cast<float>(height() - 1)),
          border);
    }
  }
  if (icon_) {
    Bitmap slice;
    if (Slice(*icon_, state, &slice)) {
      IRect c = iconCenter.IsEmpty() ? DefaultCenter(slice.Width(), slice.Height()) : iconCenter;
      // The icon fills iconRect when set, else the whole view; its slices follow the same state
      // rows and check columns as the background.
      Rect dst = iconRect.IsEmpty() ? Whole(*this) : Rect::Make(iconRect);
      canvas.DrawBitmapNine(slice, c, dst, nullptr);
    }
  }
}

std::wstring ClassicButton::AccessibleName() const {
  return accessibleName.empty() ? caption : accessibleName;
}

void ClassicButton::DrawForeground(Canvas& canvas) {
  if (caption.empty()) return;
  IRect area = captionRect.IsEmpty() ? IRect::MakeWH(width(), height()) : captionRect;
  Paint paint = captionStyle.MakePaint();
  paint.SetColor(IsEnabled() ? captionColor : disabledCaptionColor);
  int anchor = area.left;
  // The anchor is the area's left edge, middle or right edge for alignment 0, 1 or 2; any other
  // value keeps the left edge.
  if (captionStyle.alignment == 1) anchor = area.left + (area.right - area.left) / 2;
  if (captionStyle.alignment == 2) anchor = area.right;
  FontMetrics m;
  paint.GetFontMetrics(&m);
  // Centres the line box vertically. For an area from 0 to 30 with top -12 and bottom 4, the box
  // is 16 high, so the baseline is 15 - 8 + 12 = 19.
  float baseline = (area.top + (area.bottom - area.top) / 2) - (m.bottom - m.top) * 0.5f - m.top;
  canvas.DrawString(caption.data(), caption.size(), static_cast<float>(anchor), baseline, paint);
}

}  // namespace ui
}  // namespace halcyte
