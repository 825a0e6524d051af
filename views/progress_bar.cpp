/*
 * ProgressBar draws its own track and fill with plain paints while no picture is set. The alpha
 * field is clamped to 0..255 for every paint. state picks the frame colour and the gradient pair.
 */
#include "views/progress_bar.h"

namespace halcyte {
namespace ui {

namespace {

// Clamps alpha into a byte, e.g. 300 becomes 255 and -5 becomes 0.
uint8_t ClampAlpha(int32_t a) { return static_cast<uint8_t>(a < 0 ? 0 : (a > 255 ? 255 : a)); }

}  // namespace

ProgressBar::ProgressBar() {}

void ProgressBar::DrawTrack(Canvas& canvas) {
  if (picture) return;
  Paint fill;
  fill.SetColor(trackColor);
  fill.SetAlpha(ClampAlpha(alpha));
  canvas.DrawRect(Rect::MakeXYWH(0, 0, static_cast<float>(width()), static_cast<float>(height())),
                  fill);
  Paint frame;
  frame.SetStyle(Paint::kStroke_Style);
  frame.SetStrokeWidth(0);
  frame.SetColor(state == kStateError ? errorFrameColor : frameColor);
  frame.SetAlpha(ClampAlpha(alpha));
  // The right and bottom edges sit at width-1 and height-1, so the outline lands on the view's
  // last pixel row and column.
  canvas.DrawRect(
      Rect::MakeLTRB(0, 0, static_cast<float>(width() - 1), static_cast<float>(height() - 1)),
      frame);
}

void ProgressBar::DrawFill(Canvas& canvas) {
  if (picture) return;
  IRect filled = GetFilledRect();
  if (filled.IsEmpty()) return;
  IRect inset =
      IRect::MakeLTRB(filled.left + 2, filled.top + 2, filled.right - 2, filled.bottom - 2);
  // Any state outside 0..2 falls back to the normal colours, which keeps the index inside fills.
  const FillColors& c = fills[(state >= kStateNormal && state <= kStateInactive) ? state : 0];
  Paint paint;
  // The gradient spans the whole bar; only the filled part shows.
  paint.SetLinearGradient(1, 1, 1, static_cast<float>(height() - 1), c.top, c.bottom);
  paint.SetAlpha(ClampAlpha(alpha));
  // Saving and restoring keeps the clip from affecting later drawing.
  int saved = canvas.Save();
  canvas.ClipRect(Rect::Make(inset));
  canvas.DrawRect(
      Rect::MakeLTRB(1, 1, static_cast<float>(width() - 1), static_cast<float>(height() - 1)),
      paint);
  canvas.RestoreToCount(saved);
}

}  // namespace ui
}  // namespace halcyte
