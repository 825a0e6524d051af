// ArvTextStyle: the text settings every text-drawing view carries, copied
// by value between views and owners (56 bytes, a fixed layout).
#ifndef HALCYTE_VIEWS_ARV_TEXT_STYLE_H_
#define HALCYTE_VIEWS_ARV_TEXT_STYLE_H_

#include <cstdint>

#include "views/canvas_paint.h"

namespace halcyte {
namespace ui {

struct ArvTextStyle {
  int32_t size = 12;      // pixels; negative values are ignored
  int32_t alignment = 0;  // 0 left, 1 centre, 2 right
  int32_t encoding = 1;   // 1 UTF-16, else UTF-8
  uint8_t antiAlias = 1;
  uint8_t lcdText = 1;
  char faceName[30] = {};  // UTF-8, NUL-terminated; empty = default face
  int32_t style = 0;       // 1 bold, 2 italic, 3 bold italic, else regular
  uint32_t color = 0xFF000000u;
  uint8_t underline = 0;

  // Copies |utf8| (null = empty), cut to 29 bytes at a character boundary.
  void SetFaceName(const char* utf8);

  // Applies the style to |paint| (normally a fresh one): colour, size,
  // flags, encoding, alignment, typeface (face name, weight 700 for bold,
  // italic) and underline.
  void ApplyTo(Paint* paint) const;
  // A fresh paint with the style applied.
  Paint MakePaint() const;
};

static_assert(sizeof(ArvTextStyle) == 56, "ArvTextStyle layout is fixed");

}  // namespace ui
}  // namespace halcyte

#endif  // HALCYTE_VIEWS_ARV_TEXT_STYLE_H_
