// ClassicButton: the installer's button. Drawn as a vertical gradient box
// with a hairline border, or from a state picture (four equal rows, top to
// bottom: normal, hot, pressed, disabled; one column, two with check mode
// 1, three with check mode 2) drawn nine-patch, with a centred caption.
//
// The owner sets the public fields (caption, colours, rectangles, style)
// and invalidates; pictures are owned by the button.
#ifndef HALCYTE_VIEWS_CLASSIC_BUTTON_H_
#define HALCYTE_VIEWS_CLASSIC_BUTTON_H_

#include <cstdint>
#include <memory>
#include <string>

#include "views/arv_button.h"
#include "views/arv_text_style.h"

namespace halcyte {
namespace ui {

class ClassicButton : public ArvButton {
 public:
  enum State { kNormal = 0, kHot = 1, kPressed = 2, kDisabled = 3 };

  struct StateColors {
    uint32_t top;
    uint32_t bottom;
    uint32_t border;
  };
  struct ColorSet {
    StateColors state[4];
  };

  ClassicButton();
  ~ClassicButton() override;

  // Decodes PNG bytes into the background picture (made on first use) and
  // invalidates. False when decoding fails: the picture is then empty and
  // the button draws no background at all.
  bool SetBackgroundPng(const void* data, int size);
  // The background picture at twice the size, for high-DPI screens; call
  // after SetBackgroundPng. False when it does not decode or is not
  // exactly twice the picture's size.
  bool SetBackgroundDoubleDensityPng(const void* data, int size);
  // Like SetBackgroundPng, for the icon picture.
  bool SetIconPng(const void* data, int size);
  const Bitmap* background_picture() const { return background_.get(); }

  void DrawNormal(Canvas& canvas) override { DrawLook(canvas, kNormal); }
  void DrawHot(Canvas& canvas) override { DrawLook(canvas, kHot); }
  void DrawPressed(Canvas& canvas) override { DrawLook(canvas, kPressed); }
  void DrawDisabled(Canvas& canvas) override { DrawLook(canvas, kDisabled); }
  // The caption.
  void DrawForeground(Canvas& canvas) override;
  // accessibleName when set, else the caption.
  std::wstring AccessibleName() const override;

  int32_t drawBackground = 1;
  ColorSet colors[3];  // plain, checked, second checked state
  uint32_t captionColor = 0xFF333333u;
  uint32_t disabledCaptionColor = 0xFFBBBBBBu;
  std::wstring caption;
  IRect iconRect = IRect::MakeEmpty();     // empty = whole view
  IRect captionRect = IRect::MakeEmpty();  // empty = whole view
  IRect iconCenter = IRect::MakeEmpty();
  IRect backgroundCenter = IRect::MakeEmpty();
  ArvTextStyle captionStyle;  // 12 px, centred, "Microsoft YaHei"

 private:
  void DrawLook(Canvas& canvas, int state);
  // Colour set index and picture column for the check state.
  int SetIndex() const;
  // The slice of |picture| for |state| in the current column.
  bool Slice(const Bitmap& picture, int state, Bitmap* out) const;

  std::unique_ptr<Bitmap> background_;
  std::unique_ptr<Bitmap> icon_;
};

}  // namespace ui
}  // namespace halcyte

#endif  // HALCYTE_VIEWS_CLASSIC_BUTTON_H_
