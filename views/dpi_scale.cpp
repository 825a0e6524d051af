/*
 * Converts between 96-DPI layout units and device pixels. Coordinates are multiplied in 64 bits,
 * so a 32-bit coordinate times the DPI cannot overflow before the division. Single values round to
 * nearest and rectangles round outwards.
 */
#include "views/dpi_scale.h"

namespace halcyte {
namespace ui {

namespace {

// Floor and ceiling of n / d for d > 0, whatever the sign of n.
int64_t FloorDiv(int64_t n, int64_t d) { return n >= 0 ? n / d : -((-n + d - 1) / d); }
// FloorDiv(-5, 2) is -3, so CeilDiv(5, 2) is -(-3) = 3.
int64_t CeilDiv(int64_t n, int64_t d) { return -FloorDiv(-n, d); }

}  // namespace

int32_t DpiScale::ToDevice(int32_t v) const {
  int64_t n = static_cast<int64_t>(v) * dpi_;
  int64_t half = kBaseDpi / 2;
  // At 144 DPI, -1 unit gives n = -144 and -((144 + 48) / 96) = -2, mirroring +1, which gives 2.
  return static_cast<int32_t>(n >= 0 ? (n + half) / kBaseDpi : -((-n + half) / kBaseDpi));
}

IRect DpiScale::ToDevice(const IRect& r) const {
  // At 144 DPI, layout (1, 1, 3, 3) becomes (1, 1, 5, 5): 1.5 floors to 1 and 4.5 ceils to 5.
  return IRect::MakeLTRB(static_cast<int32_t>(FloorDiv(int64_t(r.left) * dpi_, kBaseDpi)),
                         static_cast<int32_t>(FloorDiv(int64_t(r.top) * dpi_, kBaseDpi)),
                         static_cast<int32_t>(CeilDiv(int64_t(r.right) * dpi_, kBaseDpi)),
                         static_cast<int32_t>(CeilDiv(int64_t(r.bottom) * dpi_, kBaseDpi)));
}

int32_t DpiScale::ToLayout(int32_t v) const {
  return static_cast<int32_t>(FloorDiv(int64_t(v) * kBaseDpi, dpi_));
}

IRect DpiScale::ToLayout(const IRect& r) const {
  return IRect::MakeLTRB(static_cast<int32_t>(FloorDiv(int64_t(r.left) * kBaseDpi, dpi_)),
                         static_cast<int32_t>(FloorDiv(int64_t(r.top) * kBaseDpi, dpi_)),
                         static_cast<int32_t>(CeilDiv(int64_t(r.right) * kBaseDpi, dpi_)),
                         static_cast<int32_t>(CeilDiv(int64_t(r.bottom) * kBaseDpi, dpi_)));
}

}  // namespace ui
}  // namespace halcyte
