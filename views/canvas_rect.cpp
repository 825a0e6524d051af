/*
 * Implements the IRect and Rect operations that are not inline in the header. Join for both types
 * shares one template, so the integer and floating-point rectangles follow the same rules for
 * empty sides.
 */
#include "views/canvas_rect.h"

#include <cmath>

namespace halcyte {
namespace ui {

bool IRect::Intersect(const IRect& other) { return Intersect(*this, other); }

// Both inputs are read before any field is written, so this rectangle may itself be |a| or |b|;
// the one-argument overload relies on that. Edges that only touch, such as right 10 against left
// 10, give l >= r and fail.
bool IRect::Intersect(const IRect& a, const IRect& b) {
  if (a.IsEmpty() || b.IsEmpty()) return false;
  int32_t l = a.left > b.left ? a.left : b.left;
  int32_t t = a.top > b.top ? a.top : b.top;
  int32_t r = a.right < b.right ? a.right : b.right;
  int32_t btm = a.bottom < b.bottom ? a.bottom : b.bottom;
  if (l >= r || t >= btm) return false;
  left = l;
  top = t;
  right = r;
  bottom = btm;
  return true;
}

namespace {

// The union of two rectangles, for both coordinate types. An empty side adds
// nothing, whatever its coordinates.
template <typename R>
void JoinInto(R& self, const R& other) {
  if (other.IsEmpty()) return;
  if (self.IsEmpty()) {
    self = other;
    return;
  }
  if (other.left < self.left) self.left = other.left;
  if (other.top < self.top) self.top = other.top;
  if (other.right > self.right) self.right = other.right;
  if (other.bottom > self.bottom) self.bottom = other.bottom;
}

}  // namespace

void IRect::Join(const IRect& other) { JoinInto(*this, other); }

void Rect::Join(const Rect& other) { JoinInto(*this, other); }

// Halves round upwards: 2.5 becomes 3 and -2.5 becomes -2.
IRect Rect::Round() const {
  return IRect{static_cast<int32_t>(std::floor(left + 0.5f)),
               static_cast<int32_t>(std::floor(top + 0.5f)),
               static_cast<int32_t>(std::floor(right + 0.5f)),
               static_cast<int32_t>(std::floor(bottom + 0.5f))};
}

}  // namespace ui
}  // namespace halcyte
