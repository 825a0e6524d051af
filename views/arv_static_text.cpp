/*
 * Paints a text label: background and optional border, then one line, shortened with dots when it
 * overflows, or newline-separated lines centred as a block. The shortened line is cached in
 * displayText_ and rebuilt only after SetText clears it.
 */
#include "views/arv_static_text.h"

namespace halcyte {
namespace ui {

namespace {

uint8_t ScaleAlpha(uint32_t color, uint8_t alpha) {
  // Scales the colour's own alpha: colour alpha 200 with alpha 128 gives about 100.
  return static_cast<uint8_t>((color >> 24) * (alpha / 255.0));
}

// Advance of the first |n| characters; 0 for n <= 0.
float Prefix(const Paint& paint, const std::wstring& s, int n) {
  if (n <= 0) return 0;
  return paint.MeasureText(s.data(), static_cast<size_t>(n));
}

}  // namespace

ArvStaticText::ArvStaticText() {}

void ArvStaticText::SetText(const wchar_t* value) {
  text = value ? value : L"";
  displayText_.clear();
  Invalidate();
}

void ArvStaticText::OnDraw(Canvas& canvas) { PaintText(canvas); }

void ArvStaticText::PaintText(Canvas& canvas) {
  DrawBackground(canvas);
  Paint paint = style.MakePaint();
  paint.SetColor(textColor);
  // Modes 0 and 1 fade the text and turn off antialiasing and LCD text; other modes draw the
  // colour as set.
  if (alphaMode == 0 || alphaMode == 1) {
    paint.SetAlpha(ScaleAlpha(textColor, alpha));
    paint.SetAntiAlias(false);
    paint.SetLCDText(false);
  }
  if (layoutMode == 0) {
    DrawSingleLine(canvas, paint);
  } else if (layoutMode == 1) {
    DrawMultiLine(canvas, paint);
  }
}

void ArvStaticText::DrawBackground(Canvas& canvas) {
  Rect bounds = Rect::MakeXYWH(0, 0, static_cast<float>(width()), static_cast<float>(height()));
  Paint fill;
  fill.SetColor(backgroundColor);
  // Only mode 1 fades the background; a fully transparent fill is skipped.
  if (alphaMode == 1) fill.SetAlpha(ScaleAlpha(backgroundColor, alpha));
  if (fill.GetAlpha() != 0) canvas.DrawRect(bounds, fill);
  if ((borderColor >> 24) != 0) {
    Paint border;
    border.SetColor(borderColor);
    border.SetStyle(Paint::kStroke_Style);
    border.SetStrokeWidth(1.5f);
    canvas.DrawRect(bounds, border);
  }
}

void ArvStaticText::DrawSingleLine(Canvas& canvas, Paint& paint) {
  int left = textRect.IsEmpty() ? 2 : textRect.left;
  int right = textRect.IsEmpty() ? width() - 2 : textRect.right;
  int anchor = left;
  if (style.alignment == 1) anchor = left + (right - left) / 2;
  if (style.alignment == 2) anchor = right;
  FontMetrics m;
  paint.GetFontMetrics(&m);
  // Centred on the whole view, whatever the text rectangle says.
  float baseline = (height() / 2) - (m.bottom - m.top) / 2 - m.top;

  const std::wstring* shown = &text;
  if (ellipsis) {
    float available = static_cast<float>(textRect.right - textRect.left);
    if (paint.MeasureText(text.data(), text.size()) > available) {
      // The cache is tied to neither the paint nor the width; only SetText clears it.
      if (displayText_.empty()) ComputeDisplayText(paint);
      shown = &displayText_;
    }
  }
  canvas.DrawString(shown->data(), shown->size(), static_cast<float>(anchor), baseline, paint);
}

void ArvStaticText::ComputeDisplayText(const Paint& paint) {
  displayText_.clear();
  float available = static_cast<float>(textRect.right - textRect.left);
  int lo = 0;
  int hi = static_cast<int>(text.size());
  int n = -1;
  // Binary search over prefix lengths for n where n - 1 characters fit and n characters overflow;
  // without such an n the cache stays empty.
  while (lo <= hi) {
    int mid = (lo + hi) / 2;
    float a = Prefix(paint, text, mid);
    float b = Prefix(paint, text, mid - 1);
    if (b < available && available < a) {
      n = mid;
      break;
    }
    if (a < available && b < available) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  if (n < 0) return;
  static const wchar_t kDots[] = L"...";
  float dots = paint.MeasureText(kDots, 3);
  while (n > 0 && available < Prefix(paint, text, n) + dots) --n;
  displayText_.assign(text, 0, static_cast<size_t>(n));
  displayText_ += kDots;
}

void ArvStaticText::DrawMultiLine(Canvas& canvas, Paint& paint) {
  if (text.empty()) return;
  IRect r = textRect.IsEmpty() ? IRect::MakeLTRB(2, 0, width() - 2, height()) : textRect;
  int anchor = r.left;
  if (style.alignment == 1) anchor = r.left + (r.right - r.left) / 2;
  if (style.alignment == 2) anchor = r.right;

  int lines = 1;
  for (wchar_t c : text) {
    if (c == L'\n') ++lines;
  }
  FontMetrics m;
  paint.GetFontMetrics(&m);
  float lineHeight = m.bottom - m.top;
  // Three lines of 16 with spacing 4 give a 56-unit block, centred in the rectangle.
  float block = lines * lineHeight + (lines - 1) * lineSpacing;
  float top = (r.top + (r.bottom - r.top) / 2) - block / 2;
  float baseline = top - m.top;

  size_t start = 0;
  for (;;) {
    size_t end = text.find(L'\n', start);
    size_t stop = end == std::wstring::npos ? text.size() : end;
    canvas.DrawString(text.data() + start, stop - start, static_cast<float>(anchor), baseline,
                      paint);
    if (end == std::wstring::npos) break;
    start = end + 1;
    // Each following line sits one line height plus the spacing lower.
    baseline += lineHeight + lineSpacing;
  }
}

std::wstring ArvStaticText::AccessibleName() const {
  // The text stands in when no accessible name is set.
  return accessibleName.empty() ? text : accessibleName;
}

}  // namespace ui
}  // namespace halcyte
