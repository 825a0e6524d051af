/*
 * Keeps pictures as shared Cairo image surfaces: each Bitmap holds one reference to its surface
 * and to its optional double-density surface, plus the part of each that it shows. Copies and
 * assignment take references, and Reset and DropDense release them. Allocate and InstallPixels end
 * in Adopt, which takes over one new reference. GetPixel and EraseColor touch the memory directly,
 * flushing Cairo first and, after a write, marking the surface dirty.
 */
#include "views/canvas_bitmap.h"

#include <cairo.h>

#include <cstring>

namespace halcyte {
namespace ui {

namespace {

// Stored as the surface's user data so the release routine runs when Cairo destroys the last
// reference.
struct ReleaseRecord {
  Bitmap::ReleaseProc proc;
  void* context;
};

// Only the key's address matters to Cairo.
const cairo_user_data_key_t kReleaseKey = {0};

void RunRelease(void* data) {
  ReleaseRecord* r = static_cast<ReleaseRecord*>(data);
  if (r->proc) r->proc(r->context);
  delete r;
}

struct PngReader {
  const unsigned char* data;
  size_t size;
  size_t offset;
};

cairo_status_t ReadPng(void* closure, unsigned char* out, unsigned int length) {
  PngReader* r = static_cast<PngReader*>(closure);
  // offset never exceeds size, so the subtraction cannot wrap; a request past the end fails the
  // decode.
  if (length > r->size - r->offset) return CAIRO_STATUS_READ_ERROR;
  std::memcpy(out, r->data + r->offset, length);
  r->offset += length;
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

Bitmap::Bitmap()
    : surface_(nullptr),
      bounds_(IRect::MakeEmpty()),
      dense_(nullptr),
      denseBounds_(IRect::MakeEmpty()) {}

Bitmap::Bitmap(const Bitmap& other)
    : surface_(other.surface_),
      bounds_(other.bounds_),
      dense_(other.dense_),
      denseBounds_(other.denseBounds_) {
  if (surface_) cairo_surface_reference(surface_);
  if (dense_) cairo_surface_reference(dense_);
}

Bitmap& Bitmap::operator=(const Bitmap& other) {
  if (this != &other) {
    // References are taken before Reset so a surface shared by both bitmaps is not freed in
    // between.
    if (other.surface_) cairo_surface_reference(other.surface_);
    if (other.dense_) cairo_surface_reference(other.dense_);
    Reset();
    surface_ = other.surface_;
    bounds_ = other.bounds_;
    dense_ = other.dense_;
    denseBounds_ = other.denseBounds_;
  }
  return *this;
}

Bitmap::~Bitmap() { Reset(); }

void Bitmap::Reset() {
  if (surface_) cairo_surface_destroy(surface_);
  surface_ = nullptr;
  bounds_.SetEmpty();
  DropDense();
}

void Bitmap::DropDense() {
  if (dense_) cairo_surface_destroy(dense_);
  dense_ = nullptr;
  denseBounds_.SetEmpty();
}

bool Bitmap::SetDoubleDensity(const Bitmap& dense) {
  if (IsEmpty() || dense.IsEmpty() || dense.Width() != 2 * Width() ||
      dense.Height() != 2 * Height()) {
    return false;
  }
  // Referenced before DropDense, as in assignment. A 16 x 16 bitmap takes only a 32 x 32 copy; the
  // copy's bounds come along, so a subset copy keeps its part.
  cairo_surface_reference(dense.surface_);
  DropDense();
  dense_ = dense.surface_;
  denseBounds_ = dense.bounds_;
  return true;
}

void Bitmap::Adopt(cairo_surface_t* surface) {
  Reset();
  // A failed surface is destroyed and the bitmap stays empty from the Reset above.
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return;
  }
  surface_ = surface;
  bounds_ = IRect::MakeWH(cairo_image_surface_get_width(surface),
                          cairo_image_surface_get_height(surface));
}

bool Bitmap::Allocate(int width, int height) {
  // Reset first so every failure leaves an empty bitmap.
  Reset();
  if (width <= 0 || height <= 0) return false;
  // Cairo zero-fills new image surfaces: transparent black.
  Adopt(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
  return !IsEmpty();
}

bool Bitmap::InstallPixels(void* pixels, int width, int height, int rowBytes, ReleaseProc release,
                           void* context) {
  Reset();
  // rowBytes below Cairo's stride for the width is refused. The release routine runs on every
  // failure, so the caller never frees the pixels separately.
  if (!pixels || width <= 0 || height <= 0 ||
      rowBytes < cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, width)) {
    if (release) release(context);
    return false;
  }
  cairo_surface_t* s = cairo_image_surface_create_for_data(
      static_cast<unsigned char*>(pixels), CAIRO_FORMAT_ARGB32, width, height, rowBytes);
  ReleaseRecord* record = new ReleaseRecord{release, context};
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS ||
      cairo_surface_set_user_data(s, &kReleaseKey, record, RunRelease) != CAIRO_STATUS_SUCCESS) {
    // The record was never attached, so it is run and freed by hand.
    cairo_surface_destroy(s);
    RunRelease(record);
    return false;
  }
  Adopt(s);
  return !IsEmpty();
}

bool Bitmap::ExtractSubset(Bitmap* dst, const IRect& subset) const {
  if (!dst || IsEmpty()) return false;
  IRect r = subset;
  // subset moves into surface coordinates before it is clipped against the shown part.
  r.Offset(bounds_.left, bounds_.top);
  if (!r.Intersect(bounds_)) return false;
  Bitmap result(*this);
  result.bounds_ = r;
  // The copy's part is twice the offset from this bitmap's corner: bounds (0, 0, 16, 16) and
  // subset (4, 4, 8, 8) give (8, 8, 16, 16) when denseBounds_ starts at 0.
  if (dense_) {
    // The same part of the double-density copy, in its pixels.
    result.denseBounds_ = IRect::MakeLTRB(denseBounds_.left + 2 * (r.left - bounds_.left),
                                          denseBounds_.top + 2 * (r.top - bounds_.top),
                                          denseBounds_.left + 2 * (r.right - bounds_.left),
                                          denseBounds_.top + 2 * (r.bottom - bounds_.top));
  }
  *dst = result;
  return true;
}

uint32_t Bitmap::GetPixel(int x, int y) const {
  if (IsEmpty() || x < 0 || y < 0 || x >= Width() || y >= Height()) return 0;
  cairo_surface_flush(surface_);
  const unsigned char* data = cairo_image_surface_get_data(surface_);
  int stride = cairo_image_surface_get_stride(surface_);
  uint32_t v;
  // Read through memcpy as one native 32-bit word, offset by the shown part's corner.
  std::memcpy(&v, data + (bounds_.top + y) * stride + (bounds_.left + x) * 4, sizeof(v));
  return v;
}

void Bitmap::EraseColor(uint32_t argb) {
  if (IsEmpty()) return;
  cairo_surface_flush(surface_);
  // Premultiplies before writing: 0x80FF0000 becomes 0x80800000, since 255 * 128 / 255 is 128.
  unsigned a = argb >> 24;
  // Stored premultiplied.
  uint32_t v = (a << 24) | ((((argb >> 16) & 0xFF) * a / 255) << 16) |
               ((((argb >> 8) & 0xFF) * a / 255) << 8) | ((argb & 0xFF) * a / 255);
  unsigned char* data = cairo_image_surface_get_data(surface_);
  int stride = cairo_image_surface_get_stride(surface_);
  // Only rows and columns of the shown part are written.
  for (int y = bounds_.top; y < bounds_.bottom; ++y) {
    uint32_t* row = reinterpret_cast<uint32_t*>(data + y * stride);
    for (int x = bounds_.left; x < bounds_.right; ++x) row[x] = v;
  }
  // Tells Cairo the memory changed outside it.
  cairo_surface_mark_dirty(surface_);
}

bool DecodePng(const void* data, size_t size, Bitmap* out) {
  if (!out) return false;
  // Reset first, so every failure below leaves out empty.
  out->Reset();
  if (!data || size == 0) return false;
  PngReader reader{static_cast<const unsigned char*>(data), size, 0};
  cairo_surface_t* png = cairo_image_surface_create_from_png_stream(ReadPng, &reader);
  if (cairo_surface_status(png) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(png);
    return false;
  }
  // Opaque PNGs decode as RGB24 (undefined alpha byte) and greyscale ones
  // may come as A8: redraw into ARGB32 so every picture has one layout.
  int w = cairo_image_surface_get_width(png);
  int h = cairo_image_surface_get_height(png);
  Bitmap tmp;
  // tmp is assigned to out only once drawing into it succeeded.
  bool ok = tmp.Allocate(w, h);
  if (ok) {
    cairo_t* cr = cairo_create(tmp.surface());
    cairo_set_source_surface(cr, png, 0, 0);
    cairo_paint(cr);
    ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
    cairo_destroy(cr);
    if (ok) *out = tmp;
  }
  cairo_surface_destroy(png);
  if (out->surface()) cairo_surface_flush(out->surface());
  return ok;
}

bool AttachDoubleDensityPng(const void* data, size_t size, Bitmap* picture) {
  if (!picture) return false;
  Bitmap dense;
  // SetDoubleDensity checks sizes before changing anything, so picture stays as it was on any
  // failure.
  return DecodePng(data, size, &dense) && picture->SetDoubleDensity(dense);
}

}  // namespace ui
}  // namespace halcyte
