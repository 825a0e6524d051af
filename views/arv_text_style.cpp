/*
 * Turns a fixed-layout text style into paint settings. SetFaceName stores a bounded UTF-8 face
 * name. ApplyTo maps the numeric fields onto paint flags and builds a typeface from the default
 * log font, and MakePaint runs it on a fresh paint.
 */
#include "views/arv_text_style.h"

#include <windows.h>

#include <cstring>

#include "platform/utils/text.h"

namespace halcyte {
namespace ui {

void ArvTextStyle::SetFaceName(const char* utf8) {
  // Zeroing first keeps the name NUL-terminated and leaves it empty for null input.
  std::memset(faceName, 0, sizeof(faceName));
  if (!utf8) return;
  size_t n = std::strlen(utf8);
  // Cut to 29 bytes so the last byte stays NUL; if the cut lands on a continuation byte, step back
  // to that character's lead byte, e.g. a 3-byte character at bytes 28 to 30 gives n = 28.
  if (n > sizeof(faceName) - 1) {
    n = sizeof(faceName) - 1;
    // Never cut a multi-byte character in half.
    while (n > 0 && (static_cast<unsigned char>(utf8[n]) & 0xC0) == 0x80) --n;
  }
  std::memcpy(faceName, utf8, n);
}

void ArvTextStyle::ApplyTo(Paint* paint) const {
  paint->SetColor(color);
  // A negative size leaves the paint's current text size.
  if (size >= 0) paint->SetTextSize(static_cast<float>(size));
  paint->SetAntiAlias(antiAlias != 0);
  paint->SetLCDText(lcdText != 0);
  paint->SetTextEncoding(encoding == 1 ? Paint::kUTF16_TextEncoding : Paint::kUTF8_TextEncoding);
  switch (alignment) {
    case 1:
      paint->SetTextAlign(Paint::kCenter_Align);
      break;
    case 2:
      paint->SetTextAlign(Paint::kRight_Align);
      break;
    default:
      paint->SetTextAlign(Paint::kLeft_Align);
      break;
  }

  LOGFONTW lf;
  Typeface::DefaultLogFont(&lf);
  if (faceName[0] != 0) {
    // One byte longer, so the copy is terminated even if all 30 bytes of faceName were filled
    // directly.
    char name[sizeof(faceName) + 1] = {};
    std::memcpy(name, faceName, sizeof(faceName));
    wchar_t wide[LF_FACESIZE] = {};
    // On a failed conversion the default log font's face name stays.
    if (tessar::utils::Utf8ToWideBuffer(name, wide, LF_FACESIZE)) {
      std::memcpy(lf.lfFaceName, wide, sizeof(wide));
      lf.lfCharSet = DEFAULT_CHARSET;
    }
  }
  // Styles 1 and 3 are bold, 2 and 3 italic; any other value is regular.
  lf.lfWeight = (style == 1 || style == 3) ? FW_BOLD : FW_NORMAL;
  lf.lfItalic = (style == 2 || style == 3) ? TRUE : FALSE;
  paint->SetTypeface(Typeface::FromLogFont(lf));
  paint->SetUnderline(underline != 0);
}

Paint ArvTextStyle::MakePaint() const {
  Paint paint;
  ApplyTo(&paint);
  return paint;
}

}  // namespace ui
}  // namespace halcyte
