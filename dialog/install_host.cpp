/*
 * Paints the host's whole area with a vertical gradient from topColor to bottomColor, then
 * outlines it with a one-pixel frameColor line.
 */
#include "dialog/install_host.h"

namespace halcyte {

void InstallHost::OnDraw(ui::Canvas& canvas) {
  const float w = static_cast<float>(width());
  const float h = static_cast<float>(height());
  ui::Paint fill;
  fill.SetLinearGradient(0, 0, 0, h, topColor, bottomColor);
  canvas.DrawRect(ui::Rect::MakeLTRB(0, 0, w, h), fill);

  ui::Paint frame;
  frame.SetStyle(ui::Paint::kStroke_Style);
  frame.SetStrokeWidth(0);
  frame.SetColor(frameColor);
  // The frame ends at w - 1 and h - 1 so the hairline stroke stays on the last pixel column and
  // row.
  canvas.DrawRect(ui::Rect::MakeLTRB(0, 0, w - 1, h - 1), frame);
}

}  // namespace halcyte
