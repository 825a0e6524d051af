// ArvStaticText: one line or several lines of text over a background.
//
// The owner configures the public fields (colours, modes, rectangles,
// style, ellipsis) and calls Invalidate() afterwards; SetText replaces the
// text and forgets the cached shortened form. The installer's StaticText
// (views/static_text.h) replaces the background with a picture.
//
// Single line: the text is centred vertically on the whole view and
// anchored horizontally in the text rectangle per the style's alignment;
// with |ellipsis| an overlong text is drawn cut with "...". Multi-line:
// lines break at U+000A only and the block is centred in the text
// rectangle.
#ifndef HALCYTE_VIEWS_ARV_STATIC_TEXT_H_
#define HALCYTE_VIEWS_ARV_STATIC_TEXT_H_

#include <cstdint>
#include <string>

#include "views/arv_text_style.h"
#include "views/arv_view.h"

namespace halcyte {
namespace ui {

class ArvStaticText : public ArvView {
 public:
  ArvStaticText();

  // Replaces the text, clears the shortened form, invalidates. Null is
  // taken as empty.
  void SetText(const wchar_t* text);
  const std::wstring& display_text() const { return displayText_; }

  void OnDraw(Canvas& canvas) override;
  int AccessibleRole() const override { return kArvRoleStaticText; }
  std::wstring AccessibleName() const override;

  virtual void PaintText(Canvas& canvas);
  // Fill with the background colour, frame with the border colour at 1.5.
  virtual void DrawBackground(Canvas& canvas);
  virtual void DrawSingleLine(Canvas& canvas, Paint& paint);
  virtual void DrawMultiLine(Canvas& canvas, Paint& paint);

  // Computes the shortened form ("..." appended) of the text for the
  // stored text rectangle's width; empty when no cut fits. Stored and
  // reused until SetText.
  void ComputeDisplayText(const Paint& paint);

  std::wstring text;  // prefer SetText: assigning keeps a stale short form
  uint32_t backgroundColor = 0xFF000000u;
  uint32_t borderColor = 0;
  uint32_t textColor = 0xFF000000u;
  int32_t layoutMode = 0;  // 0 single line, 1 multi-line, else no text
  int32_t alphaMode = 2;   // 0 text, 1 text and background, 2 not applied
  uint8_t alpha = 255;
  IRect textRect = IRect::MakeEmpty();       // empty: (2, 0, w - 2, h)
  IRect pictureCenter = IRect::MakeEmpty();  // for a subclass's picture
  ArvTextStyle style;
  int32_t lineSpacing = 0;
  uint8_t ellipsis = 0;

 protected:
  std::wstring displayText_;
};

}  // namespace ui
}  // namespace halcyte

#endif  // HALCYTE_VIEWS_ARV_STATIC_TEXT_H_
