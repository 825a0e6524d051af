/*
 * Draws views into a Bitmap's pixels through one Cairo context. That context is clipped to the
 * bitmap's bounds and translated so that (0, 0) is the bitmap's own top-left corner. Save, Restore
 * and RestoreToCount keep a count beside Cairo's state stack, and the count moves even when the
 * target was empty and drawing calls return at once. Shapes and text set their source through
 * ApplySource inside a cairo_save/cairo_restore pair, so no paint setting leaks into later calls.
 * Every bitmap call ends in DrawCell, which picks the normal or double-density pixels from the
 * device scale; DrawBitmapNine first splits the bitmap into nine cells with NineAxis.
 */
#include "views/canvas.h"

#include <cairo.h>

#include <cmath>
#include <string>

#include "platform/utils/text.h"

namespace halcyte {
namespace ui {

namespace {

// One 8-bit channel of a 0xAARRGGBB word as 0..1: shift 24 is alpha, 16 red, 8 green, 0 blue; for
// 0x80FF0000 and shift 24 the result is 128 / 255.
double Channel(uint32_t argb, int shift) { return ((argb >> shift) & 0xFF) / 255.0; }

// A null paint means fully opaque.
double PaintAlpha(const Paint* paint) { return paint ? paint->GetAlpha() / 255.0 : 1.0; }

// Where the fixed and stretched parts of one nine-patch axis go: source
// edges s0 < s1 < s2 < s3 map to destination edges d[0..3].
void NineAxis(double s1, double s2, double s3, double d0, double d3, double d[4]) {
  // fixed is the length the two outer parts need unstretched. With s1 = 4, s2 = 12, s3 = 16 it is
  // 8: into 0..40 the edges become 0, 4, 36, 40; into 0..6 k is 0.75, so d[1] = d[2] = 3, the
  // centre gets no room and both outer parts shrink to 3.
  double fixed = s1 + (s3 - s2);
  double size = d3 - d0;
  d[0] = d0;
  d[3] = d3;
  if (size >= fixed) {
    d[1] = d0 + s1;
    d[2] = d3 - (s3 - s2);
  } else {
    double k = fixed > 0 ? size / fixed : 0;
    d[1] = d0 + s1 * k;
    d[2] = d[1];
  }
}

}  // namespace

// saveCount_ starts at 1 even for an empty target, so save counts behave the same on an invalid
// canvas.
Canvas::Canvas(const Bitmap& target) : target_(target), cr_(nullptr), saveCount_(1) {
  if (target_.IsEmpty()) return;
  cr_ = cairo_create(target_.surface());
  const IRect& b = target_.bounds();
  cairo_set_antialias(cr_, CAIRO_ANTIALIAS_NONE);
  // The clip keeps drawing inside the shown part of a subset bitmap, and the translation then
  // makes coordinates relative to that part.
  cairo_rectangle(cr_, b.left, b.top, b.Width(), b.Height());
  cairo_clip(cr_);
  cairo_translate(cr_, b.left, b.top);
}

// Flushing after the context goes makes all drawing land in the surface's memory.
Canvas::~Canvas() {
  if (cr_) {
    cairo_destroy(cr_);
    cairo_surface_flush(target_.surface());
  }
}

int Canvas::Save() {
  int before = saveCount_;
  if (cr_) cairo_save(cr_);
  ++saveCount_;
  return before;
}

void Canvas::Restore() {
  // Count 1 is the base state holding the constructor's clip and translation; it has no matching
  // cairo_save, so it is never popped.
  if (saveCount_ <= 1) return;
  if (cr_) cairo_restore(cr_);
  --saveCount_;
}

// Takes the count back to what a Save() returned: Save() at count 1 returns 1, and
// RestoreToCount(1) then restores once. Counts below 1 act as 1.
void Canvas::RestoreToCount(int count) {
  if (count < 1) count = 1;
  while (saveCount_ > count) Restore();
}

void Canvas::ClipRect(const Rect& rect) {
  if (!cr_) return;
  cairo_set_antialias(cr_, CAIRO_ANTIALIAS_NONE);
  // An empty rect becomes a zero-size rectangle, which clips everything away.
  if (rect.IsEmpty()) {
    cairo_rectangle(cr_, 0, 0, 0, 0);
  } else {
    cairo_rectangle(cr_, rect.left, rect.top, rect.Width(), rect.Height());
  }
  cairo_clip(cr_);
}

IRect Canvas::GetDeviceClipBounds() const {
  if (!cr_) return IRect::MakeEmpty();
  double x1, y1, x2, y2;
  // The extents come in user space; mapping just the two corners to device space holds because the
  // canvas only translates and scales.
  cairo_clip_extents(cr_, &x1, &y1, &x2, &y2);
  cairo_user_to_device(cr_, &x1, &y1);
  cairo_user_to_device(cr_, &x2, &y2);
  // floor and ceil widen partial pixels to whole ones. With the target's bounds at left 10, a
  // device clip of 10 .. 30 reports 0 .. 20.
  IRect r =
      IRect::MakeLTRB(static_cast<int32_t>(std::floor(x1)), static_cast<int32_t>(std::floor(y1)),
                      static_cast<int32_t>(std::ceil(x2)), static_cast<int32_t>(std::ceil(y2)));
  // Report in the target bitmap's own coordinates.
  r.Offset(-target_.bounds().left, -target_.bounds().top);
  // Normalises an inverted or zero-size result to the canonical empty rect.
  if (r.IsEmpty()) r.SetEmpty();
  return r;
}

void Canvas::Translate(float dx, float dy) {
  if (cr_) cairo_translate(cr_, dx, dy);
}

void Canvas::GetTranslation(float* dx, float* dy) const {
  double x = 0, y = 0;
  // The device position of the user origin, less the constructor's offset to the bitmap's corner.
  if (cr_) cairo_user_to_device(cr_, &x, &y);
  x -= target_.bounds().left;
  y -= target_.bounds().top;
  if (dx) *dx = static_cast<float>(x);
  if (dy) *dy = static_cast<float>(y);
}

void Canvas::Scale(float s) {
  if (cr_) cairo_scale(cr_, s, s);
}

double Canvas::GetDeviceScale() const {
  if (!cr_) return 1.0;
  cairo_matrix_t m;
  cairo_get_matrix(cr_, &m);
  // Only the x factor is read; Scale() scales both axes by the same factor.
  return m.xx;
}

void Canvas::Clear(uint32_t argb) {
  if (!cr_) return;
  cairo_save(cr_);
  // SOURCE replaces pixels including their alpha instead of blending; the save/restore pair keeps
  // the operator from lingering.
  cairo_set_operator(cr_, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgba(cr_, Channel(argb, 16), Channel(argb, 8), Channel(argb, 0),
                        Channel(argb, 24));
  cairo_paint(cr_);
  cairo_restore(cr_);
}

void Canvas::ApplySource(const Paint& paint) {
  // Gradient stops multiply their own alpha by the paint's alpha; a solid colour takes the paint's
  // alpha rather than Channel(c, 24).
  double alpha = paint.GetAlpha() / 255.0;
  if (paint.HasShader()) {
    const Paint::Gradient& g = paint.gradient();
    cairo_pattern_t* p = cairo_pattern_create_linear(g.x0, g.y0, g.x1, g.y1);
    cairo_pattern_add_color_stop_rgba(p, 0, Channel(g.c0, 16), Channel(g.c0, 8), Channel(g.c0, 0),
                                      Channel(g.c0, 24) * alpha);
    cairo_pattern_add_color_stop_rgba(p, 1, Channel(g.c1, 16), Channel(g.c1, 8), Channel(g.c1, 0),
                                      Channel(g.c1, 24) * alpha);
    // PAD repeats the end colours beyond the two end points.
    cairo_pattern_set_extend(p, CAIRO_EXTEND_PAD);
    cairo_set_source(cr_, p);
    // Cairo keeps its own reference to the source, so ours is dropped here.
    cairo_pattern_destroy(p);
  } else {
    uint32_t c = paint.GetColor();
    cairo_set_source_rgba(cr_, Channel(c, 16), Channel(c, 8), Channel(c, 0), alpha);
  }
}

void Canvas::DrawRect(const Rect& rect, const Paint& paint) {
  if (!cr_) return;
  cairo_save(cr_);
  ApplySource(paint);
  cairo_set_antialias(cr_, paint.IsAntiAlias() ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
  if (paint.GetStyle() == Paint::kFill_Style) {
    // An empty rect fills nothing, but the stroke branches still draw it.
    if (!rect.IsEmpty()) {
      cairo_rectangle(cr_, rect.left, rect.top, rect.Width(), rect.Height());
      cairo_fill(cr_);
    }
  } else if (paint.GetStrokeWidth() == 0) {
    // A hairline runs through the centres of the edge pixels.
    cairo_set_line_width(cr_, 1.0);
    cairo_set_line_join(cr_, CAIRO_LINE_JOIN_MITER);
    // Width() together with the 0.5 offset puts the right edge on the centre of column right: (0,
    // 0, 9, 9) strokes 0.5 .. 9.5 and covers rows and columns 0 through 9, a 10 x 10 frame.
    cairo_rectangle(cr_, rect.left + 0.5, rect.top + 0.5, rect.Width(), rect.Height());
    cairo_stroke(cr_);
  } else {
    cairo_set_line_width(cr_, paint.GetStrokeWidth());
    cairo_set_line_join(cr_, CAIRO_LINE_JOIN_MITER);
    // A wider stroke is centred on the edges, half of it outside the rect.
    cairo_rectangle(cr_, rect.left, rect.top, rect.Width(), rect.Height());
    cairo_stroke(cr_);
  }
  cairo_restore(cr_);
}

void Canvas::DrawString(const wchar_t* text, size_t count, float x, float y, const Paint& paint) {
  if (!cr_ || !text || count == 0) return;
  std::string utf8 = tessar::utils::WideToUtf8(std::wstring(text, count));
  DrawString(utf8.data(), utf8.size(), x, y, paint);
}

void Canvas::DrawString(const char* utf8, size_t bytes, float x, float y, const Paint& paint) {
  if (!cr_ || !utf8 || bytes == 0) return;
  // The font is built at the device scale so glyphs are rasterised at device size; no font means
  // nothing is drawn.
  cairo_scaled_font_t* font = paint.CreateScaledFont(GetDeviceScale());
  if (!font) return;
  // The copy gives Cairo the NUL-terminated string it takes.
  std::string s(utf8, bytes);
  cairo_text_extents_t extents;
  cairo_scaled_font_text_extents(font, s.c_str(), &extents);
  double width = extents.x_advance;
  double left = x;
  // The advance is the width being aligned: with a 40-unit advance and x = 100, centred text
  // starts at 80 and right-aligned text at 60.
  if (paint.GetTextAlign() == Paint::kCenter_Align) left -= width / 2;
  if (paint.GetTextAlign() == Paint::kRight_Align) left -= width;

  cairo_save(cr_);
  ApplySource(paint);
  cairo_set_scaled_font(cr_, font);
  cairo_move_to(cr_, left, y);
  cairo_show_text(cr_, s.c_str());
  // Clears the current point the text left so the underline starts a fresh path.
  cairo_new_path(cr_);
  if (paint.IsUnderline() && width > 0) {
    // Skia's standard underline: a ninth of the size below the baseline,
    // an eighteenth thick; at least one whole pixel so it never vanishes.
    double size = paint.GetTextSize();
    // With size 12 at y = 20 the line sits at row 21 and is 1 pixel thick; with size 36 it sits at
    // y + 4 and is 2 pixels thick.
    double top = std::floor(y + size / 9.0 + 0.5);
    double thick = std::floor(size / 18.0 + 0.5);
    if (thick < 1) thick = 1;
    cairo_set_antialias(cr_, CAIRO_ANTIALIAS_NONE);
    cairo_rectangle(cr_, left, top, width, thick);
    cairo_fill(cr_);
  }
  cairo_restore(cr_);
  // Destroyed only after restore, since the context used the font until then.
  cairo_scaled_font_destroy(font);
}

void Canvas::DrawCell(const Bitmap& bitmap, double sx, double sy, double sw, double sh, double dx,
                      double dy, double dw, double dh, double alpha) {
  // Callers check cr_ first; this method does not. Any non-positive source or destination size
  // draws nothing, which also skips zero-size nine-patch cells.
  if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return;
  // Draw from the double-density pixels when the device has more than one
  // pixel per unit and the bitmap has them.
  double device = GetDeviceScale();
  // At scale 2 with a double-density copy, density is 2 and the cell is read at twice its
  // coordinates.
  bool dense = device > 1.0 && bitmap.HasDoubleDensity();
  double density = dense ? 2.0 : 1.0;
  const IRect& b = dense ? bitmap.dense_bounds() : bitmap.bounds();
  cairo_surface_t* surface = dense ? bitmap.dense_surface() : bitmap.surface();
  cairo_save(cr_);
  cairo_set_antialias(cr_, CAIRO_ANTIALIAS_NONE);
  cairo_rectangle(cr_, dx, dy, dw, dh);
  cairo_clip(cr_);
  cairo_translate(cr_, dx, dy);
  // Maps source pixels of the chosen density onto destination units: sw = 10 into dw = 20 at
  // density 2 gives scale 1.
  cairo_scale(cr_, dw / (sw * density), dh / (sh * density));
  // The views' own stretching samples the nearest pixel; what the screen's
  // scale adds beyond the pixels' density is filtered smoothly, from a
  // sub-surface of the cell alone so that the filter never blends in a
  // neighbouring picture of a sprite sheet.
  bool smooth = device != density;
  // Scale 1, and scale 2 with a copy, sample the nearest pixel; scale 1.5, with or without a copy,
  // and scale 2 without one, filter smoothly.
  cairo_surface_t* cell = nullptr;
  if (smooth) {
    cell = cairo_surface_create_for_rectangle(surface, b.left + sx * density, b.top + sy * density,
                                              sw * density, sh * density);
    cairo_set_source_surface(cr_, cell, 0, 0);
  } else {
    // Offsetting the whole surface puts the cell's top-left at the origin without a sub-surface.
    cairo_set_source_surface(cr_, surface, -(b.left + sx * density), -(b.top + sy * density));
  }
  cairo_pattern_t* p = cairo_get_source(cr_);
  cairo_pattern_set_filter(p, smooth ? CAIRO_FILTER_GOOD : CAIRO_FILTER_NEAREST);
  cairo_pattern_set_extend(p, CAIRO_EXTEND_PAD);
  // Sample only the cell: clip in source space too, so padding never pulls
  // in neighbouring pixels of a sprite sheet.
  cairo_rectangle(cr_, 0, 0, sw * density, sh * density);
  cairo_clip(cr_);
  cairo_paint_with_alpha(cr_, alpha);
  cairo_restore(cr_);
  // The sub-surface is released only after restore, once the pattern no longer uses it.
  if (cell) cairo_surface_destroy(cell);
}

void Canvas::DrawBitmap(const Bitmap& bitmap, float x, float y, const Paint* paint) {
  if (!cr_ || bitmap.IsEmpty()) return;
  // Unit size equals pixel size, so the bitmap lands 1:1 at (x, y).
  DrawCell(bitmap, 0, 0, bitmap.Width(), bitmap.Height(), x, y, bitmap.Width(), bitmap.Height(),
           PaintAlpha(paint));
}

void Canvas::DrawBitmapRect(const Bitmap& bitmap, const IRect* src, const Rect& dst,
                            const Paint* paint) {
  if (!cr_ || bitmap.IsEmpty() || dst.IsEmpty()) return;
  IRect s = IRect::MakeWH(bitmap.Width(), bitmap.Height());
  // src is in the bitmap's own coordinates and is clipped to it; a src wholly outside draws
  // nothing.
  if (src && !s.Intersect(*src)) return;
  DrawCell(bitmap, s.left, s.top, s.Width(), s.Height(), dst.left, dst.top, dst.Width(),
           dst.Height(), PaintAlpha(paint));
}

void Canvas::DrawBitmapNine(const Bitmap& bitmap, const IRect& center, const Rect& dst,
                            const Paint* paint) {
  if (!cr_ || bitmap.IsEmpty() || dst.IsEmpty()) return;
  IRect c = center;
  IRect whole = IRect::MakeWH(bitmap.Width(), bitmap.Height());
  if (!c.Intersect(whole)) {
    // A centre outside the picture: nothing to stretch, draw it whole.
    DrawBitmapRect(bitmap, nullptr, dst, paint);
    return;
  }
  // Column and row edges in source pixels; a centre touching an edge leaves a zero-size part that
  // DrawCell skips.
  double sx[4] = {0, double(c.left), double(c.right), double(whole.right)};
  double sy[4] = {0, double(c.top), double(c.bottom), double(whole.bottom)};
  double dx[4], dy[4];
  NineAxis(sx[1], sx[2], sx[3], dst.left, dst.right, dx);
  NineAxis(sy[1], sy[2], sy[3], dst.top, dst.bottom, dy);
  double alpha = PaintAlpha(paint);
  // Cells go row by row from the top-left, all with the same alpha.
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) {
      DrawCell(bitmap, sx[col], sy[row], sx[col + 1] - sx[col], sy[row + 1] - sy[row], dx[col],
               dy[row], dx[col + 1] - dx[col], dy[row + 1] - dy[row], alpha);
    }
  }
}

}  // namespace ui
}  // namespace halcyte
