// DpiScale: how many device pixels one layout unit covers on a screen of a
// given DPI. Every view lays itself out in 96-DPI units; only the host
// meets the device: its back buffer, the window's size, repaint rectangles
// and mouse coordinates go through this.
//
// 96 DPI is exactly the identity (every conversion returns its input), so
// a 96-DPI screen draws and hit-tests as if there were no scale at all.
// Device coordinates of a layout value are rounded half away from zero
// (MulDiv's rule); rectangles are rounded outwards so that a repaint never
// misses a device pixel that a layout rectangle touches.
//
// Pure value type: no <windows.h>, no Cairo.
#ifndef HALCYTE_VIEWS_DPI_SCALE_H_
#define HALCYTE_VIEWS_DPI_SCALE_H_

#include <cstdint>

#include "views/canvas_rect.h"

namespace halcyte {
namespace ui {

class DpiScale {
 public:
  static constexpr int kBaseDpi = 96;

  DpiScale() : dpi_(kBaseDpi) {}
  // A DPI of 0 or less (a failed query) counts as 96.
  explicit DpiScale(int dpi) : dpi_(dpi > 0 ? dpi : kBaseDpi) {}

  int dpi() const { return dpi_; }
  bool IsIdentity() const { return dpi_ == kBaseDpi; }
  // Device pixels per layout unit (1.5 at 144 DPI).
  double factor() const { return static_cast<double>(dpi_) / kBaseDpi; }

  // A layout length or coordinate in device pixels, rounded half away from
  // zero: 450 units are 675 pixels at 144 DPI and 563 at 120 DPI.
  int32_t ToDevice(int32_t v) const;
  // The device pixels a layout rectangle touches (edges rounded outwards).
  IRect ToDevice(const IRect& r) const;
  // The layout unit that holds device pixel |v| (floor of v * 96 / dpi,
  // also for negative values: a pointer left of the window stays left of
  // it).
  int32_t ToLayout(int32_t v) const;
  // The layout units a device rectangle touches (edges rounded outwards).
  IRect ToLayout(const IRect& r) const;

  bool operator==(const DpiScale& o) const { return dpi_ == o.dpi_; }
  bool operator!=(const DpiScale& o) const { return dpi_ != o.dpi_; }

 private:
  int dpi_;
};

}  // namespace ui
}  // namespace halcyte

#endif  // HALCYTE_VIEWS_DPI_SCALE_H_
