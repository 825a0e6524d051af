/*
 * Draws a bar in the fixed order track, fill, caption, and derives the fill width and percentage
 * from minimum, maximum and value.
 */
#include "views/arv_progress_bar.h"

namespace halcyte {
namespace ui {

ArvProgressBar::ArvProgressBar() { captionStyle.alignment = 1; }

void ArvProgressBar::OnDraw(Canvas& canvas) { PaintBar(canvas); }

void ArvProgressBar::PaintBar(Canvas& canvas) {
  DrawTrack(canvas);
  DrawFill(canvas);
  DrawCaption(canvas);
}

int ArvProgressBar::Percent() const {
  // An empty or inverted range reads 0.
  if (maximum <= minimum || value <= minimum) return 0;
  if (value >= maximum) return 100;
  // The 64-bit product keeps large ranges from overflowing; range 0..200 with value 85 gives 8500
  // / 200 = 42.
  return static_cast<int>(static_cast<int64_t>(value - minimum) * 100 / (maximum - minimum));
}

std::wstring ArvProgressBar::AccessibleValue() const {
  return std::to_wstring(Percent()) + L"%";
}

void ArvProgressBar::DrawTrack(Canvas& canvas) {}
void ArvProgressBar::DrawFill(Canvas& canvas) {}

IRect ArvProgressBar::GetFilledRect() {
  if (value <= minimum) return IRect::MakeEmpty();
  double filled;
  if (value < maximum) {
    filled =
        static_cast<double>(value - minimum) / static_cast<double>(maximum - minimum) * width();
  } else {
    // The stored value itself is clamped, not just the drawn width.
    value = maximum;
    filled = width();
  }
  // Range 0..1000, value 1, 200-wide bar: 0.2 pixels, raised to 3.
  if (filled < 3) filled = 3;
  return IRect::MakeWH(static_cast<int32_t>(filled), height());
}

void ArvProgressBar::DrawCaption(Canvas& canvas) {
  if (caption.empty()) return;
  Paint paint = captionStyle.MakePaint();
  int a = alpha < 0 ? 0 : (alpha > 255 ? 255 : alpha);
  paint.SetColor((captionColor & 0x00FFFFFFu) | (static_cast<uint32_t>(a) << 24));
  FontMetrics m;
  paint.GetFontMetrics(&m);
  // Centres the font box: height 20, top -12, bottom 4 gives (20 - 16) / 2 + 12 = 14.
  float baseline = (height() - (m.bottom - m.top)) * 0.5f - m.top;
  float anchor = 0;
  if (captionStyle.alignment == 1) anchor = static_cast<float>(width() / 2);
  if (captionStyle.alignment == 2) anchor = static_cast<float>(width());
  canvas.DrawString(caption.data(), caption.size(), anchor, baseline, paint);
}

}  // namespace ui
}  // namespace halcyte
