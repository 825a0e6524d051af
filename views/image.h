// Image: the installer's picture view, an ArvImage that owns a PNG picture
// and draws the current frame stretched (draw mode 1), centred unscaled (2)
// or nine-patch (3, the default).
#ifndef HALCYTE_VIEWS_IMAGE_H_
#define HALCYTE_VIEWS_IMAGE_H_

#include <memory>

#include "views/arv_image.h"

namespace halcyte {
namespace ui {

class Image : public ArvImage {
 public:
  Image();
  ~Image() override;

  // Decodes PNG bytes into the picture and invalidates. False when
  // decoding fails (the picture is then empty and nothing is drawn).
  bool SetPng(const void* data, int size);
  // The same picture drawn at twice the size, for high-DPI screens; call
  // after SetPng. False when it does not decode or is not exactly twice
  // the picture's size (the picture then draws from its own pixels).
  bool SetDoubleDensityPng(const void* data, int size);
  const Bitmap* picture() const { return picture_; }

  void DrawFrame(Canvas& canvas, Paint& paint) override;

 private:
  std::unique_ptr<Bitmap> owned_;  // what picture_ points to
};

}  // namespace ui
}  // namespace halcyte

#endif  // HALCYTE_VIEWS_IMAGE_H_
