// Rectangles of the view toolkit's drawing layer.
//
// IRect is the integer rectangle every view uses for geometry and dirty
// areas: left, top, right, bottom, with right and bottom exclusive. A
// rectangle is empty when left >= right or top >= bottom. Rect is its
// floating-point twin, used where drawing needs sub-pixel positions (text
// runs, clip rectangles handed to the canvas).
//
// Pure value types: no <windows.h>, no Cairo.
#ifndef HALCYTE_VIEWS_CANVAS_RECT_H_
#define HALCYTE_VIEWS_CANVAS_RECT_H_

#include <cstdint>

namespace halcyte {
namespace ui {

struct IRect {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;

  static IRect MakeEmpty() { return IRect{0, 0, 0, 0}; }
  static IRect MakeLTRB(int32_t l, int32_t t, int32_t r, int32_t b) { return IRect{l, t, r, b}; }
  static IRect MakeXYWH(int32_t x, int32_t y, int32_t w, int32_t h) {
    return IRect{x, y, x + w, y + h};
  }
  static IRect MakeWH(int32_t w, int32_t h) { return IRect{0, 0, w, h}; }

  bool IsEmpty() const { return left >= right || top >= bottom; }
  int32_t Width() const { return right - left; }
  int32_t Height() const { return bottom - top; }
  void SetEmpty() { left = top = right = bottom = 0; }
  void Offset(int32_t dx, int32_t dy) {
    left += dx;
    right += dx;
    top += dy;
    bottom += dy;
  }
  bool Contains(int32_t x, int32_t y) const {
    return x >= left && x < right && y >= top && y < bottom;
  }

  // Replaces this rectangle with its overlap with |other|. Fails and leaves
  // this rectangle unchanged when either is empty or they do not overlap.
  bool Intersect(const IRect& other);
  // Like Intersect, over two given rectangles.
  bool Intersect(const IRect& a, const IRect& b);
  // Grows this rectangle to cover |other|; an empty |other| changes nothing
  // and an empty this becomes |other|.
  void Join(const IRect& other);

  bool operator==(const IRect& o) const {
    return left == o.left && top == o.top && right == o.right && bottom == o.bottom;
  }
  bool operator!=(const IRect& o) const { return !(*this == o); }
};

struct Rect {
  float left;
  float top;
  float right;
  float bottom;

  static Rect MakeLTRB(float l, float t, float r, float b) { return Rect{l, t, r, b}; }
  static Rect MakeXYWH(float x, float y, float w, float h) { return Rect{x, y, x + w, y + h}; }
  static Rect Make(const IRect& r) {
    return Rect{static_cast<float>(r.left), static_cast<float>(r.top), static_cast<float>(r.right),
                static_cast<float>(r.bottom)};
  }

  bool IsEmpty() const { return !(left < right && top < bottom); }
  float Width() const { return right - left; }
  float Height() const { return bottom - top; }
  bool Contains(float x, float y) const { return x >= left && x < right && y >= top && y < bottom; }
  void Join(const Rect& other);
  // Each edge rounded to the nearest integer (floor of value + 0.5).
  IRect Round() const;
};

}  // namespace ui
}  // namespace halcyte

#endif  // HALCYTE_VIEWS_CANVAS_RECT_H_
