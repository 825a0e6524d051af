// StaticText: the installer's text view. Its background is an optional
// nine-patch picture instead of a colour fill: without a picture no
// background is drawn at all (the dialog's texts lie on its gradient).
#ifndef HALCYTE_VIEWS_STATIC_TEXT_H_
#define HALCYTE_VIEWS_STATIC_TEXT_H_

#include "views/arv_static_text.h"

namespace halcyte {
namespace ui {

class StaticText : public ArvStaticText {
 public:
  StaticText();

  void DrawBackground(Canvas& canvas) override;

  // Not owned; the owner keeps it alive while set. Centre: pictureCenter,
  // or the middle third when that is empty.
  Bitmap* backgroundPicture = nullptr;
};

}  // namespace ui
}  // namespace halcyte

#endif  // HALCYTE_VIEWS_STATIC_TEXT_H_
