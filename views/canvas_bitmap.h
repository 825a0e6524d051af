// Bitmap: a 32-bit picture of the view toolkit's drawing layer.
//
// Pixels are premultiplied ARGB, one 32-bit word per pixel read as
// 0xAARRGGBB (Cairo's ARGB32 on a little-endian machine), rows top-down.
// A Bitmap is a cheap handle: copies share the same pixels (the pixel store
// is reference counted through its Cairo image surface) and the pixels go
// away with the last Bitmap or Canvas that uses them. A Bitmap may show only
// a part of its pixel store (ExtractSubset); its own coordinates then start
// at the subset's top-left corner.
//
// A Bitmap may carry a double-density copy of the same picture (twice the
// width and height, drawn from the same artwork at twice the size): the
// canvas draws from it on screens with more than one device pixel per
// unit. All coordinates stay those of the normal pixels; subsets take the
// matching part of the copy along.
//
// Owners: widgets own their decoded pictures (halcyte::ui::Image and
// friends); the back buffer's Bitmap shares the memory of a GDI DIB section
// (views/back_buffer.h) whose release routine deletes the section.
#ifndef HALCYTE_VIEWS_CANVAS_BITMAP_H_
#define HALCYTE_VIEWS_CANVAS_BITMAP_H_

#include <cstddef>
#include <cstdint>

#include "views/canvas_rect.h"

typedef struct _cairo_surface cairo_surface_t;

namespace halcyte {
namespace ui {

class Bitmap {
 public:
  // Called once when the last user of installed pixels lets go.
  typedef void (*ReleaseProc)(void* context);

  Bitmap();
  Bitmap(const Bitmap& other);
  Bitmap& operator=(const Bitmap& other);
  ~Bitmap();

  // New pixels of width x height, all transparent black. False (and an
  // empty bitmap) when the size is not positive or memory runs out.
  bool Allocate(int width, int height);
  // Shares |pixels| (rowBytes per row, premultiplied ARGB) without copying.
  // |release| (may be null) runs with |context| when the last Bitmap or
  // Canvas over them goes; it also runs when this call fails.
  bool InstallPixels(void* pixels, int width, int height, int rowBytes, ReleaseProc release,
                     void* context);
  // Drops the pixels (and any double-density copy); the bitmap becomes
  // empty.
  void Reset();
  // Attaches |dense| as this picture at twice the size. False (nothing
  // attached) unless it is exactly twice this bitmap's width and height.
  bool SetDoubleDensity(const Bitmap& dense);
  bool HasDoubleDensity() const { return dense_ != nullptr; }

  // |dst| shares this bitmap's pixels but shows only |subset| (in this
  // bitmap's coordinates, clipped to it). False when nothing is left.
  bool ExtractSubset(Bitmap* dst, const IRect& subset) const;

  int Width() const { return bounds_.Width(); }
  int Height() const { return bounds_.Height(); }
  // True without pixels or with a zero size: such a bitmap draws nothing.
  bool IsEmpty() const { return surface_ == nullptr || bounds_.IsEmpty(); }

  // The pixel at (x, y) as 0xAARRGGBB (premultiplied), 0 outside. Flushes
  // pending drawing first, so tests can read what a Canvas drew.
  uint32_t GetPixel(int x, int y) const;
  // Fills every pixel of the bitmap (its subset only) with |argb|.
  void EraseColor(uint32_t argb);

  // Drawing-layer internals: the Cairo image surface and the part of it
  // this bitmap shows.
  cairo_surface_t* surface() const { return surface_; }
  const IRect& bounds() const { return bounds_; }
  // The double-density copy and its part, in its own pixels (null when
  // there is none).
  cairo_surface_t* dense_surface() const { return dense_; }
  const IRect& dense_bounds() const { return denseBounds_; }

 private:
  void Adopt(cairo_surface_t* surface);
  void DropDense();

  cairo_surface_t* surface_;
  IRect bounds_;
  cairo_surface_t* dense_;
  IRect denseBounds_;
};

// Decodes PNG bytes held in memory into premultiplied 32-bit pixels. On
// failure |out| is left empty and the result is false.
bool DecodePng(const void* data, size_t size, Bitmap* out);
// Decodes PNG bytes holding |picture| at twice its size and attaches them
// as its double-density copy. False (|picture| unchanged) when decoding
// fails or the size is not exactly twice.
bool AttachDoubleDensityPng(const void* data, size_t size, Bitmap* picture);

}  // namespace ui
}  // namespace halcyte

#endif  // HALCYTE_VIEWS_CANVAS_BITMAP_H_
