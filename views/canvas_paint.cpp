/*
 * Wraps Cairo's Win32 font faces and the paint settings the canvas draws with. Typeface holds one
 * reference to a font face, shared by copies. A null face means none, and Paint then falls back to
 * the system message font that Typeface::Default makes once. CreateScaledFont turns the typeface
 * and text size into a Cairo scaled font; Canvas::DrawString, MeasureText and GetFontMetrics use
 * it and destroy it when done.
 */
#include "views/canvas_paint.h"

#include <windows.h>

#include <cairo-win32.h>
#include <cairo.h>

#include <string>

#include "platform/utils/text.h"

namespace halcyte {
namespace ui {

Typeface::Typeface(const Typeface& other) : face_(other.face_) {
  if (face_) cairo_font_face_reference(face_);
}

Typeface& Typeface::operator=(const Typeface& other) {
  if (this != &other) {
    // Referenced before the old face is dropped, so assigning a shared face keeps it alive.
    if (other.face_) cairo_font_face_reference(other.face_);
    if (face_) cairo_font_face_destroy(face_);
    face_ = other.face_;
  }
  return *this;
}

Typeface::~Typeface() {
  if (face_) cairo_font_face_destroy(face_);
}

Typeface Typeface::FromLogFont(const LOGFONTW& logfont) {
  // The Cairo call takes a non-const pointer, so it gets a local copy.
  LOGFONTW copy = logfont;
  cairo_font_face_t* face = cairo_win32_font_face_create_for_logfontw(&copy);
  // A failed face yields a null Typeface.
  if (cairo_font_face_status(face) != CAIRO_STATUS_SUCCESS) {
    cairo_font_face_destroy(face);
    return Typeface();
  }
  return Typeface(face);
}

void Typeface::DefaultLogFont(LOGFONTW* out) {
  NONCLIENTMETRICSW ncm = {};
  ncm.cbSize = sizeof(ncm);
  LOGFONTW lf = {};
  if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(ncm), &ncm, 0) &&
      ncm.lfMessageFont.lfFaceName[0] != 0) {
    lf = ncm.lfMessageFont;
  } else {
    lstrcpynW(lf.lfFaceName, L"Tahoma", LF_FACESIZE);
    lf.lfWeight = FW_NORMAL;
    lf.lfCharSet = DEFAULT_CHARSET;
  }
  // Height 0 because the size comes from the paint's text size through the font matrix.
  lf.lfHeight = 0;
  *out = lf;
}

Typeface Typeface::Default() {
  // Made once; the face stays for the life of the process.
  static const Typeface kDefault = [] {
    LOGFONTW lf;
    DefaultLogFont(&lf);
    return FromLogFont(lf);
  }();
  return kDefault;
}

// Defaults: opaque black fill, hairline stroke width, 12-unit text, left aligned.
Paint::Paint()
    : color_(0xFF000000u),
      style_(kFill_Style),
      strokeWidth_(0),
      antiAlias_(false),
      lcdText_(false),
      underline_(false),
      hasGradient_(false),
      textSize_(12),
      textAlign_(kLeft_Align),
      encoding_(kUTF16_TextEncoding),
      gradient_{0, 0, 0, 0, 0, 0} {}

void Paint::SetLinearGradient(float x0, float y0, float x1, float y1, uint32_t c0, uint32_t c1) {
  gradient_ = Gradient{x0, y0, x1, y1, c0, c1};
  hasGradient_ = true;
}

cairo_scaled_font_t* Paint::CreateScaledFont(double deviceScale) const {
  Typeface face = typeface_.IsNull() ? Typeface::Default() : typeface_;
  if (face.IsNull()) return nullptr;
  cairo_matrix_t fontMatrix;
  cairo_matrix_t ctm;
  // The font matrix sets the size in units; the ctm tells the font engine how many device pixels
  // each unit spans, so glyphs are hinted at device size.
  cairo_matrix_init_scale(&fontMatrix, textSize_, textSize_);
  cairo_matrix_init_scale(&ctm, deviceScale, deviceScale);
  cairo_font_options_t* options = cairo_font_options_create();
  // Text anti-aliasing follows the paint's anti-alias flag: grey or none.
  cairo_font_options_set_antialias(options,
                                   antiAlias_ ? CAIRO_ANTIALIAS_GRAY : CAIRO_ANTIALIAS_NONE);
  cairo_scaled_font_t* font = cairo_scaled_font_create(face.face(), &fontMatrix, &ctm, options);
  cairo_font_options_destroy(options);
  if (cairo_scaled_font_status(font) != CAIRO_STATUS_SUCCESS) {
    cairo_scaled_font_destroy(font);
    return nullptr;
  }
  // The caller owns the returned font and must destroy it.
  return font;
}

float Paint::MeasureText(const wchar_t* text, size_t count) const {
  if (!text || count == 0) return 0;
  std::string utf8 = tessar::utils::WideToUtf8(std::wstring(text, count));
  return MeasureText(utf8.data(), utf8.size());
}

float Paint::MeasureText(const char* utf8, size_t bytes) const {
  if (!utf8 || bytes == 0) return 0;
  // Measured in units, with CreateScaledFont's default device scale.
  cairo_scaled_font_t* font = CreateScaledFont();
  if (!font) return 0;
  std::string text(utf8, bytes);
  cairo_text_extents_t extents;
  cairo_scaled_font_text_extents(font, text.c_str(), &extents);
  cairo_scaled_font_destroy(font);
  return static_cast<float>(extents.x_advance);
}

float Paint::GetFontMetrics(FontMetrics* metrics) const {
  // Zeroed so that a missing font reports zero metrics.
  cairo_font_extents_t e = {0, 0, 0, 0, 0};
  cairo_scaled_font_t* font = CreateScaledFont();
  if (font) {
    cairo_scaled_font_extents(font, &e);
    cairo_scaled_font_destroy(font);
  }
  if (metrics) {
    // Upward distances are negative because y grows downwards; top and bottom equal ascent and
    // descent.
    metrics->top = static_cast<float>(-e.ascent);
    metrics->ascent = static_cast<float>(-e.ascent);
    metrics->descent = static_cast<float>(e.descent);
    metrics->bottom = static_cast<float>(e.descent);
    // Leading is line height beyond ascent and descent: height 15, ascent 11, descent 3 gives 1;
    // negative values become 0.
    double leading = e.height - e.ascent - e.descent;
    metrics->leading = static_cast<float>(leading > 0 ? leading : 0);
  }
  return static_cast<float>(e.height);
}

}  // namespace ui
}  // namespace halcyte
