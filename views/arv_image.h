// ArvImage: one frame of a sprite sheet (rows x columns of equal frames),
// optionally advanced by a timed trigger on the host's tick. The picture is
// owned by the subclass that loads it (halcyte::ui::Image); this class
// holds a borrowed pointer. An image never takes the mouse.
#ifndef HALCYTE_VIEWS_ARV_IMAGE_H_
#define HALCYTE_VIEWS_ARV_IMAGE_H_

#include <cstdint>

#include "views/arv_trigger.h"
#include "views/arv_view.h"

namespace halcyte {
namespace ui {

class ArvImage : public ArvView {
 public:
  ArvImage();

  bool HitTestPoint(int x, int y) override { return false; }
  void OnTick() override;
  // A default paint carrying the image's alpha, then DrawFrame.
  void OnDraw(Canvas& canvas) override;

  virtual void DrawFrame(Canvas& canvas, Paint& paint) = 0;
  // Next column, wrapping to the next row and back to (0, 0); invalidates.
  virtual bool NextFrame();

  // Starts the frame trigger: NextFrame every |intervalMs| from now on.
  void StartAnimation(uint32_t intervalMs);
  // The current frame's rectangle in |picture|, empty without one.
  IRect GetFrameRect() const;

  int32_t rows = 1;
  int32_t columns = 1;
  int32_t currentRow = 0;
  int32_t currentColumn = 0;
  int32_t alpha = 255;
  ArvSimpleTrigger<ArvImage> trigger;  // target: this image, NextFrame
  int32_t drawMode = 3;                // 1 stretched, 2 centred, 3 nine-patch
  IRect center = IRect::MakeEmpty();   // nine-patch centre of a frame

 protected:
  Bitmap* picture_ = nullptr;  // owned by the subclass
};

}  // namespace ui
}  // namespace halcyte

#endif  // HALCYTE_VIEWS_ARV_IMAGE_H_
