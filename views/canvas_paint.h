// Paint, Typeface and FontMetrics: how the view toolkit's drawing layer
// colours shapes and lays out text.
//
// Paint is a plain value: colour (0xAARRGGBB), fill or stroke, stroke width
// (0 = hairline, exactly one pixel wide), anti-aliasing, an optional
// two-stop linear gradient, and the text settings (size in pixels,
// alignment to the anchor point, typeface, underline). A new Paint has the
// defaults the views rely on: opaque black, fill, size 12, left aligned,
// UTF-16 text, no anti-aliasing, no typeface (the system's message font is
// used).
//
// Text is UTF-16 everywhere in the views; the UTF-8 overloads exist for
// narrow callers. The text encoding field is carried for callers that
// want to record it; the views always pass UTF-16.
//
// Typeface is a shared handle to a Windows font face (from a LOGFONTW) kept
// by Cairo's win32 font backend; copies share the face.
#ifndef HALCYTE_VIEWS_CANVAS_PAINT_H_
#define HALCYTE_VIEWS_CANVAS_PAINT_H_

#include <cstddef>
#include <cstdint>

typedef struct _cairo_font_face cairo_font_face_t;
typedef struct _cairo_scaled_font cairo_scaled_font_t;
struct tagLOGFONTW;

namespace halcyte {
namespace ui {

// Vertical font measures in pixels relative to the baseline, y downwards:
// top and ascent are negative (above the baseline), descent and bottom
// positive.
struct FontMetrics {
  float top;
  float ascent;
  float descent;
  float bottom;
  float leading;
};

class Typeface {
 public:
  Typeface() : face_(nullptr) {}
  Typeface(const Typeface& other);
  Typeface& operator=(const Typeface& other);
  ~Typeface();

  // Face name, weight and italic of |logfont| select the face; its height
  // is ignored (the paint's text size applies).
  static Typeface FromLogFont(const tagLOGFONTW& logfont);
  // The system's message font (the face used when a paint has none).
  static Typeface Default();
  // That font's LOGFONTW (Tahoma, regular, when the system has none).
  static void DefaultLogFont(tagLOGFONTW* out);

  bool IsNull() const { return face_ == nullptr; }
  cairo_font_face_t* face() const { return face_; }

 private:
  explicit Typeface(cairo_font_face_t* adopted) : face_(adopted) {}
  cairo_font_face_t* face_;
};

class Paint {
 public:
  enum Style { kFill_Style, kStroke_Style };
  enum Align { kLeft_Align, kCenter_Align, kRight_Align };
  enum TextEncoding { kUTF8_TextEncoding, kUTF16_TextEncoding };

  Paint();

  uint32_t GetColor() const { return color_; }
  void SetColor(uint32_t argb) { color_ = argb; }
  uint8_t GetAlpha() const { return static_cast<uint8_t>(color_ >> 24); }
  void SetAlpha(uint8_t a) { color_ = (color_ & 0x00FFFFFFu) | (static_cast<uint32_t>(a) << 24); }

  Style GetStyle() const { return style_; }
  void SetStyle(Style s) { style_ = s; }
  // 0 draws a hairline: one pixel wide whatever the transform.
  float GetStrokeWidth() const { return strokeWidth_; }
  void SetStrokeWidth(float w) { strokeWidth_ = w < 0 ? 0 : w; }

  bool IsAntiAlias() const { return antiAlias_; }
  void SetAntiAlias(bool on) { antiAlias_ = on; }
  // Carried for fidelity; text is rendered with greyscale anti-aliasing
  // (sub-pixel colour fringes would show on the translucent layers).
  bool IsLCDText() const { return lcdText_; }
  void SetLCDText(bool on) { lcdText_ = on; }
  bool IsUnderline() const { return underline_; }
  void SetUnderline(bool on) { underline_ = on; }

  float GetTextSize() const { return textSize_; }
  void SetTextSize(float size) {
    if (size >= 0) textSize_ = size;
  }
  Align GetTextAlign() const { return textAlign_; }
  void SetTextAlign(Align a) { textAlign_ = a; }
  TextEncoding GetTextEncoding() const { return encoding_; }
  void SetTextEncoding(TextEncoding e) { encoding_ = e; }
  const Typeface& GetTypeface() const { return typeface_; }
  void SetTypeface(const Typeface& t) { typeface_ = t; }

  // A linear gradient from |c0| at (x0, y0) to |c1| at (x1, y1), clamped
  // beyond the ends. It replaces the colour's RGB; the colour's alpha still
  // scales the result, as in Skia.
  void SetLinearGradient(float x0, float y0, float x1, float y1, uint32_t c0, uint32_t c1);
  void ClearShader() { hasGradient_ = false; }
  bool HasShader() const { return hasGradient_; }

  // Advance width of the text in pixels.
  float MeasureText(const wchar_t* text, size_t count) const;
  float MeasureText(const char* utf8, size_t bytes) const;
  // Fills |metrics| (may be null) and returns the recommended line spacing.
  float GetFontMetrics(FontMetrics* metrics) const;

  // Drawing-layer internals.
  struct Gradient {
    float x0, y0, x1, y1;
    uint32_t c0, c1;
  };
  const Gradient& gradient() const { return gradient_; }
  // A new scaled font for this paint's typeface and size; the caller
  // destroys it. Null when no font can be made. |deviceScale| is the
  // canvas's device pixels per unit: the glyphs are then rendered by the
  // font engine at the device size (hinted for it), not stretched.
  cairo_scaled_font_t* CreateScaledFont(double deviceScale = 1.0) const;

 private:
  uint32_t color_;
  Style style_;
  float strokeWidth_;
  bool antiAlias_;
  bool lcdText_;
  bool underline_;
  bool hasGradient_;
  float textSize_;
  Align textAlign_;
  TextEncoding encoding_;
  Typeface typeface_;
  Gradient gradient_;
};

}  // namespace ui
}  // namespace halcyte

#endif  // HALCYTE_VIEWS_CANVAS_PAINT_H_
