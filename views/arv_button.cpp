#include "views/arv_button.h"

namespace halcyte {
namespace ui {

namespace {

bool Inside(const MouseEvent& e, int width, int height) {
  return static_cast<unsigned>(static_cast<int>(e.x)) < static_cast<unsigned>(width) &&
         static_cast<unsigned>(static_cast<int>(e.y)) < static_cast<unsigned>(height);
}

}  // namespace

ArvButton::ArvButton() : hot_(0), pressed_(0) {}

void ArvButton::OnMouseMove(MouseEvent& event) {
  uint8_t wasHot = hot_;
  hot_ = 1;
  if (!Inside(event, width(), height())) {
    // Moving out while pressed (the button holds the capture) drops the
    // pressed look at once.
    pressed_ = 0;
    Invalidate();
  }
  if (hot_ != wasHot) Invalidate();
}

void ArvButton::OnMouseDown(MouseEvent& event) {
  if (event.button != tessar::sys::kMouseLeft) return;
  SetCapture(this);
  if (IsEnabled() && !pressed_ && Inside(event, width(), height())) {
    pressed_ = 1;
    Invalidate();
  }
}

void ArvButton::OnMouseUp(MouseEvent& event) {
  if (event.button != tessar::sys::kMouseLeft) return;
  ReleaseCapture(this);
  if (!IsEnabled()) return;
  bool click = pressed_ && Inside(event, width(), height());
  pressed_ = 0;
  Invalidate();
  // Last: the click handler may hide, move or detach this button.
  if (click && listener) listener->OnButtonClick(this);
}

void ArvButton::OnMouseEnter() {
  ArvView::OnMouseEnter();
  if (listener) listener->OnButtonEnter(this);
}

void ArvButton::OnMouseLeave() {
  ArvView::OnMouseLeave();
  hot_ = 0;
  pressed_ = 0;
  Invalidate();
  if (listener) listener->OnButtonLeave(this);
}

void ArvButton::OnDraw(Canvas& canvas) { PaintButton(canvas); }

bool ArvButton::OnKeyEvent(KeyEvent& event) {
  if (IsActivationKey(event)) DoDefaultAction();
  return true;
}

bool ArvButton::DoDefaultAction() {
  if (!IsShown() || !IsEnabled()) return false;
  // Last: the click handler may hide, move or detach this button.
  if (listener) listener->OnButtonClick(this);
  return true;
}

void ArvButton::PaintButton(Canvas& canvas) {
  if (IsEnabled()) {
    if (pressed_) {
      DrawPressed(canvas);
    } else if (hot_) {
      DrawHot(canvas);
    } else {
      DrawNormal(canvas);
    }
  } else {
    DrawDisabled(canvas);
  }
  DrawForeground(canvas);
}

}  // namespace ui
}  // namespace halcyte
