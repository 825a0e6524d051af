// Canvas: the view toolkit's drawing surface, a thin layer over Cairo that
// offers what the views need and nothing more: a save stack (matrix and
// clip) restorable to a count, rectangle clips, translation, filled and
// stroked rectangles (hairlines included), gradients through the paint,
// text with alignment and underline, and bitmaps drawn whole, as a subset,
// stretched or as a nine-patch.
//
// A Canvas draws into a Bitmap's pixels (the back buffer's, or any bitmap
// a test allocates) and keeps them alive while it exists. Coordinates are
// pixels, y downwards; pixel (x, y) covers the square x .. x + 1.
//
// Scale() makes one unit cover several device pixels (a high-DPI screen):
// shapes and clips follow the transform, text is rendered by the font
// engine at the device size, and bitmaps with a double-density copy
// (Bitmap::SetDoubleDensity) draw from it. At scale 1 nothing differs from
// a canvas without Scale().
//
// Save counts follow Skia: a new canvas has count 1; Save() returns the
// count before saving, which RestoreToCount() takes back to.
#ifndef HALCYTE_VIEWS_CANVAS_H_
#define HALCYTE_VIEWS_CANVAS_H_

#include <cstddef>
#include <cstdint>

#include "views/canvas_bitmap.h"
#include "views/canvas_paint.h"
#include "views/canvas_rect.h"

typedef struct _cairo cairo_t;

namespace halcyte {
namespace ui {

class Canvas {
 public:
  explicit Canvas(const Bitmap& target);
  ~Canvas();
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  // False when the target bitmap was empty; such a canvas ignores drawing.
  bool IsValid() const { return cr_ != nullptr; }

  int Save();
  void Restore();
  void RestoreToCount(int count);
  int GetSaveCount() const { return saveCount_; }

  // Intersects the clip with |rect| (in current coordinates), pixel
  // aligned, without anti-aliasing.
  void ClipRect(const Rect& rect);
  // The clip's bounds in target pixels; empty when nothing is drawable.
  IRect GetDeviceClipBounds() const;
  void Translate(float dx, float dy);
  // The current translation in device pixels.
  void GetTranslation(float* dx, float* dy) const;
  // Multiplies the transform by |s| in both directions (the host's DPI
  // scale, set once before anything is drawn).
  void Scale(float s);
  // Device pixels per unit under the current transform (1 unless Scale()).
  double GetDeviceScale() const;

  // Fills every pixel inside the clip with |argb|, replacing what was there.
  void Clear(uint32_t argb);
  // Fills or strokes |rect| per the paint's style. A hairline (stroke width
  // 0) covers exactly the unit rows and columns at the rectangle's edges:
  // stroking (0, 0, w - 1, h - 1) frames a w x h area (at a device scale
  // s the frame is s device pixels wide, like every other unit).
  void DrawRect(const Rect& rect, const Paint& paint);
  // Draws text with its baseline at y and its anchor at x (left, centre or
  // right edge per the paint's alignment).
  void DrawString(const wchar_t* text, size_t count, float x, float y, const Paint& paint);
  void DrawString(const char* utf8, size_t bytes, float x, float y, const Paint& paint);

  // Bitmap drawing; |paint| may be null (opaque). Only the paint's alpha is
  // used. Scaled drawing samples the nearest pixel, except where the device
  // scale differs from the density of the pixels drawn from (1.5 on a
  // 144-DPI screen): that part of the scaling is filtered smoothly.
  void DrawBitmap(const Bitmap& bitmap, float x, float y, const Paint* paint);
  // |src| (null = the whole bitmap) stretched into |dst|.
  void DrawBitmapRect(const Bitmap& bitmap, const IRect* src, const Rect& dst, const Paint* paint);
  // Nine-patch: the parts outside |center| keep their size (corners) or
  // stretch in one direction (edges); the centre stretches both ways. When
  // |dst| is smaller than the fixed parts they shrink proportionally.
  void DrawBitmapNine(const Bitmap& bitmap, const IRect& center, const Rect& dst,
                      const Paint* paint);

 private:
  void DrawCell(const Bitmap& bitmap, double sx, double sy, double sw, double sh, double dx,
                double dy, double dw, double dh, double alpha);
  void ApplySource(const Paint& paint);

  Bitmap target_;
  cairo_t* cr_;
  int saveCount_;
};

}  // namespace ui
}  // namespace halcyte

#endif  // HALCYTE_VIEWS_CANVAS_H_
