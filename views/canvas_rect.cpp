#include "views/canvas_rect.h"

#include <cmath>

namespace halcyte {
namespace ui {

bool IRect::Intersect(const IRect& other) {
  return Intersect(*this, other);
}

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

void IRect::Join(const IRect& other) {
  if (other.IsEmpty()) return;
  if (IsEmpty()) {
    *this = other;
    return;
  }
  if (other.left < left) left = other.left;
  if (other.top < top) top = other.top;
  if (other.right > right) right = other.right;
  if (other.bottom > bottom) bottom = other.bottom;
}

void Rect::Join(const Rect& other) {
  if (other.IsEmpty()) return;
  if (IsEmpty()) {
    *this = other;
    return;
  }
  if (other.left < left) left = other.left;
  if (other.top < top) top = other.top;
  if (other.right > right) right = other.right;
  if (other.bottom > bottom) bottom = other.bottom;
}

IRect Rect::Round() const {
  return IRect{static_cast<int32_t>(std::floor(left + 0.5f)),
               static_cast<int32_t>(std::floor(top + 0.5f)),
               static_cast<int32_t>(std::floor(right + 0.5f)),
               static_cast<int32_t>(std::floor(bottom + 0.5f))};
}

}  // namespace ui
}  // namespace halcyte
