// BackBuffer: the off-screen picture a window's view tree is painted into.
//
// The pixels belong to a top-down 32-bit GDI DIB section selected into a
// memory device context; the drawing layer sees the same memory as a
// Bitmap, so a Canvas over bitmap() draws straight into what BlitTo copies
// to the window. The DIB section is deleted when the buffer is released and
// the last Bitmap or Canvas sharing its pixels has gone.
//
// Use (the window's owner, on the UI thread):
//   create event: Allocate(clientWidth, clientHeight), cancel on failure;
//   paint event:  { Canvas canvas(buffer.bitmap());
//                   host.Paint(canvas, dirty); }
//                 buffer.BlitTo(paintDc, left, top, right, bottom);
#ifndef HALCYTE_VIEWS_BACK_BUFFER_H_
#define HALCYTE_VIEWS_BACK_BUFFER_H_

#include <windows.h>

#include "platform/sys/scoped_handle.h"
#include "views/canvas_bitmap.h"

namespace halcyte {
namespace ui {

using tessar::sys::ScopedMemoryDc;

class BackBuffer {
 public:
  BackBuffer();
  ~BackBuffer();
  BackBuffer(const BackBuffer&) = delete;
  BackBuffer& operator=(const BackBuffer&) = delete;

  // Replaces any previous buffer. A width or height of 0 allocates 1 x 1.
  // False (and no buffer) when the DIB section or the memory context
  // cannot be made.
  bool Allocate(int width, int height);
  // Selects the old bitmap back, deletes the context, drops the pixels.
  void Release();

  // The memory device context, or null.
  HDC dc() const { return dc_.get(); }
  // The pixels as the drawing layer's bitmap (empty without a buffer).
  const Bitmap& bitmap() const { return bitmap_; }
  int width() const { return bitmap_.Width(); }
  int height() const { return bitmap_.Height(); }

  // BitBlt (SRCCOPY) of the rectangle, at the same position, from the
  // memory context to |target|. False without a memory context.
  bool BlitTo(HDC target, int left, int top, int right, int bottom) const;

 private:
  ScopedMemoryDc dc_;
  HGDIOBJ oldBitmap_;  // what the context held before our DIB section
  Bitmap bitmap_;
};

}  // namespace ui
}  // namespace halcyte

#endif  // HALCYTE_VIEWS_BACK_BUFFER_H_
