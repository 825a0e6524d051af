/*
 * Shows one frame of a sprite sheet and steps through frames on the host's tick: StartAnimation
 * arms the trigger, OnTick fires it once per interval, and NextFrame advances column then row and
 * invalidates.
 */
#include "views/arv_image.h"

#include <windows.h>

namespace halcyte {
namespace ui {

ArvImage::ArvImage() {
  trigger.target = this;
  trigger.method = &ArvImage::NextFrame;
}

void ArvImage::OnTick() {
  if (!trigger.running) return;
  uint32_t now = GetTickCount();
  // Wrap-safe elapsed time; the trigger receives the time since StartAnimation, and a false return
  // stops the animation.
  if (now - trigger.lastTick < trigger.interval) return;
  if (!trigger.Fire(now - trigger.startTick)) trigger.running = 0;
  trigger.lastTick = now;
}

void ArvImage::OnDraw(Canvas& canvas) {
  Paint paint;
  // Clamped to 0..255, e.g. 300 becomes 255; the paint carries only alpha.
  int a = alpha < 0 ? 0 : (alpha > 255 ? 255 : alpha);
  paint.SetColor(static_cast<uint32_t>(a) << 24);
  DrawFrame(canvas, paint);
}

bool ArvImage::NextFrame() {
  if (++currentColumn >= columns) {
    currentColumn = 0;
    if (++currentRow >= rows) currentRow = 0;
  }
  Invalidate();
  return true;
}

void ArvImage::StartAnimation(uint32_t intervalMs) {
  trigger.interval = intervalMs;
  trigger.startTick = GetTickCount();
  trigger.lastTick = trigger.startTick;
  trigger.running = 1;
}

IRect ArvImage::GetFrameRect() const {
  if (!picture_ || picture_->IsEmpty() || rows <= 0 || columns <= 0) return IRect::MakeEmpty();
  // Integer division: a 100-pixel sheet with 3 columns gives 33-pixel frames.
  int fw = picture_->Width() / columns;
  int fh = picture_->Height() / rows;
  return IRect::MakeXYWH(currentColumn * fw, currentRow * fh, fw, fh);
}

}  // namespace ui
}  // namespace halcyte
