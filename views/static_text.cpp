/*
 * Stretches backgroundPicture nine-patch over the whole view. The centre defaults to the picture's
 * middle third. With alphaMode 1, alpha is applied through the paint.
 */
#include "views/static_text.h"

namespace halcyte {
namespace ui {

StaticText::StaticText() {}

void StaticText::DrawBackground(Canvas& canvas) {
  if (!backgroundPicture || backgroundPicture->IsEmpty()) return;
  int w = backgroundPicture->Width();
  int h = backgroundPicture->Height();
  IRect c =
      pictureCenter.IsEmpty() ? IRect::MakeLTRB(w / 3, h / 3, w / 3 * 2, h / 3 * 2) : pictureCenter;
  Paint paint;
  // alpha goes into the colour's top byte, e.g. 128 gives 0x80000000.
  if (alphaMode == 1) paint.SetColor(static_cast<uint32_t>(alpha) << 24);
  canvas.DrawBitmapNine(
      *backgroundPicture, c,
      Rect::MakeXYWH(0, 0, static_cast<float>(width()), static_cast<float>(height())), &paint);
}

}  // namespace ui
}  // namespace halcyte
