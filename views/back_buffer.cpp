#include "views/back_buffer.h"

#include <utility>

namespace halcyte {
namespace ui {

namespace {

using ScopedBitmap = tessar::sys::ScopedGdiObject<HBITMAP>;

// Runs when the last Bitmap or Canvas over the DIB section's pixels goes;
// by then Release() has selected the section out of the memory context.
void DeleteDibSection(void* context) {
  ScopedBitmap section(static_cast<HBITMAP>(context));  // deleted on return
}

}  // namespace

BackBuffer::BackBuffer() : oldBitmap_(nullptr) {}

BackBuffer::~BackBuffer() { Release(); }

bool BackBuffer::Allocate(int width, int height) {
  Release();
  if (width <= 0) width = 1;
  if (height <= 0) height = 1;

  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top-down rows
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* pixels = nullptr;
  ScopedBitmap owned(::CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &pixels, nullptr, 0));
  if (!owned || !pixels) return false;
  // From here on the bitmap owns the section (also when this fails).
  HBITMAP dib = owned.get();
  if (!bitmap_.InstallPixels(pixels, width, height, width * 4, DeleteDibSection, owned.release())) {
    return false;
  }
  ScopedMemoryDc dc(::CreateCompatibleDC(nullptr));
  if (!dc) {
    bitmap_.Reset();
    return false;
  }
  HDC h = dc.get();
  ::SetGraphicsMode(h, GM_ADVANCED);
  ::SetStretchBltMode(h, HALFTONE);
  ::SetBrushOrgEx(h, 0, 0, nullptr);
  ::SetArcDirection(h, AD_CLOCKWISE);
  ::SetBkColor(h, RGB(255, 255, 255));
  ::SetDCBrushColor(h, RGB(255, 255, 255));
  ::SetTextColor(h, RGB(0, 0, 0));
  ::SetDCPenColor(h, RGB(0, 0, 0));
  ::SetBkMode(h, OPAQUE);
  ::SetROP2(h, R2_COPYPEN);
  oldBitmap_ = ::SelectObject(h, dib);
  dc_ = std::move(dc);
  // Opaque white until the first paint.
  bitmap_.EraseColor(0xFFFFFFFFu);
  return true;
}

void BackBuffer::Release() {
  if (dc_) {
    if (oldBitmap_) ::SelectObject(dc_.get(), oldBitmap_);
    dc_.reset();
  }
  oldBitmap_ = nullptr;
  bitmap_.Reset();
}

bool BackBuffer::BlitTo(HDC target, int left, int top, int right, int bottom) const {
  if (!dc_) return false;
  int w = right > left ? right - left : left - right;
  int h = bottom > top ? bottom - top : top - bottom;
  return ::BitBlt(target, left, top, w, h, dc_.get(), left, top, SRCCOPY) != FALSE;
}

}  // namespace ui
}  // namespace halcyte
