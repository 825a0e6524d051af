/*
 * Image keeps a decoded PNG in a bitmap it owns and draws one frame of it into the view. The
 * frame's rectangle comes from GetFrameRect, and drawMode picks whether it is stretched, centred
 * or drawn nine-patch. SetPng creates the bitmap, points picture_ at it and decodes into it. A
 * failed decode leaves the bitmap empty, so DrawFrame then draws nothing. SetDoubleDensityPng
 * works only once SetPng has created the bitmap.
 */
#include "views/image.h"

namespace halcyte {
namespace ui {

Image::Image() {}

Image::~Image() { picture_ = nullptr; }

bool Image::SetPng(const void* data, int size) {
  // The bitmap is created once and reused, so picture_ keeps pointing at the same object across
  // repeated calls.
  if (!owned_) owned_.reset(new Bitmap());
  picture_ = owned_.get();
  // A size of zero or less skips decoding, so the cast to size_t only ever sees a positive value.
  bool ok = size > 0 && DecodePng(data, static_cast<size_t>(size), owned_.get());
  if (!ok) owned_->Reset();
  Invalidate();
  return ok;
}

bool Image::SetDoubleDensityPng(const void* data, int size) {
  // Before any SetPng call there is no bitmap to attach to, so this returns false without
  // invalidating.
  if (!owned_ || size <= 0) return false;
  bool ok = AttachDoubleDensityPng(data, static_cast<size_t>(size), owned_.get());
  Invalidate();
  return ok;
}

void Image::DrawFrame(Canvas& canvas, Paint& paint) {
  // A negative row or column means no frame is selected.
  if (!picture_ || picture_->IsEmpty() || currentRow < 0 || currentColumn < 0) return;
  IRect frameRect = GetFrameRect();
  Bitmap frame;
  if (frameRect.IsEmpty() || !picture_->ExtractSubset(&frame, frameRect)) return;
  int fw = frame.Width();
  int fh = frame.Height();
  Rect whole = Rect::MakeXYWH(0, 0, static_cast<float>(width()), static_cast<float>(height()));
  switch (drawMode) {
    case 1: {
      IRect src = IRect::MakeWH(fw, fh);
      canvas.DrawBitmapRect(frame, &src, whole, &paint);
      break;
    }
    case 2:
      // The division happens before the cast, e.g. a 101-wide view and a 40-wide frame give x =
      // 30.
      canvas.DrawBitmap(frame, static_cast<float>((width() - fw) / 2),
                        static_cast<float>((height() - fh) / 2), &paint);
      break;
    case 3: {
      // An empty centre falls back to the middle third, e.g. a 30x30 frame gives LTRB(10, 10, 20,
      // 20).
      IRect c = center.IsEmpty() ? IRect::MakeLTRB(fw / 3, fh / 3, fw / 3 * 2, fh / 3 * 2) : center;
      canvas.DrawBitmapNine(frame, c, whole, &paint);
      break;
    }
    default:
      break;
  }
}

}  // namespace ui
}  // namespace halcyte
