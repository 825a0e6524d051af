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

  // The look; owners replace it for the system's high-contrast colours.
  struct FillColors {
    uint32_t top;
    uint32_t bottom;
  };
  uint32_t trackColor = 0xFFFFFFFFu;
  uint32_t frameColor = 0xFFB2B2B2u;       // normal and inactive states
  uint32_t errorFrameColor = 0xFFCC0000u;  // error state
  FillColors fills[3] = {
      {0xFFE0EFC5u, 0xFFC4D899u},  // normal
      {0xFFFFECECu, 0xFFFFCACAu},  // error
      {0xFFF2F2F2u, 0xFFD8D8D8u},  // inactive
  };
};

}  // namespace ui
}  // namespace halcyte

#endif  // HALCYTE_VIEWS_PROGRESS_BAR_H_
