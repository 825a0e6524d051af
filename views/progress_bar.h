// ProgressBar: the installer's progress bar: a white track with a hairline
// frame and a vertical gradient fill, in three colour states (normal green,
// error red, inactive grey).
#ifndef HALCYTE_VIEWS_PROGRESS_BAR_H_
#define HALCYTE_VIEWS_PROGRESS_BAR_H_

#include <cstdint>

#include "views/arv_progress_bar.h"

namespace halcyte {
namespace ui {

class ProgressBar : public ArvProgressBar {
 public:
  enum BarState { kStateNormal = 0, kStateError = 1, kStateInactive = 2 };

  ProgressBar();

  // Both draw nothing while a picture is set.
  void DrawTrack(Canvas& canvas) override;
  void DrawFill(Canvas& canvas) override;

  // Not owned. Its presence suppresses the drawn track and fill; no look
  // is defined for it yet, so nothing draws it.
  Bitmap* picture = nullptr;
  int32_t state = kStateNormal;
};

}  // namespace ui
}  // namespace halcyte

#endif  // HALCYTE_VIEWS_PROGRESS_BAR_H_
