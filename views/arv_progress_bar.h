// ArvProgressBar: a value between a minimum and a maximum, with an
// optional centred caption. The look of track and fill comes from the
// installer's ProgressBar (views/progress_bar.h); this class supplies the
// geometry of the filled part and the order of drawing: track, fill,
// caption. The owner sets the fields and calls Invalidate().
#ifndef HALCYTE_VIEWS_ARV_PROGRESS_BAR_H_
#define HALCYTE_VIEWS_ARV_PROGRESS_BAR_H_

#include <cstdint>
#include <string>

#include "views/arv_text_style.h"
#include "views/arv_view.h"

namespace halcyte {
namespace ui {

class ArvProgressBar : public ArvView {
 public:
  ArvProgressBar();

  void OnDraw(Canvas& canvas) override;
  int AccessibleRole() const override { return kArvRoleProgressBar; }
  // The filled share in whole percent, rounded down ("42%").
  std::wstring AccessibleValue() const override;
  // The same share as a number 0 .. 100.
  int Percent() const;

  virtual void PaintBar(Canvas& canvas);
  virtual void DrawTrack(Canvas& canvas);  // nothing here
  virtual void DrawFill(Canvas& canvas);   // nothing here
  virtual void DrawCaption(Canvas& canvas);

  // The filled part (0, 0, filled width, height), empty when value <=
  // minimum. A value above the maximum is reset to the maximum here. A
  // non-empty fill is at least 3 pixels wide.
  IRect GetFilledRect();

  int32_t minimum = 0;
  int32_t maximum = 0;
  int32_t value = 0;
  int32_t alpha = 255;
  std::wstring caption;
  ArvTextStyle captionStyle;  // centred
  uint32_t captionColor = 0xFF000000u;
};

}  // namespace ui
}  // namespace halcyte

#endif  // HALCYTE_VIEWS_ARV_PROGRESS_BAR_H_
