/*
 * Implements the root view that keeps the tree-wide capture, focus, hover and tab-order pointers
 * and routes window input through them. DispatchMouseEvent handles leave, enter and wheel events
 * itself, sends other events to the capturing view while one holds, and otherwise hit-tests, drops
 * stale hover and focus, hit-tests again and hands the event to Deliver, which moves hover and
 * focus before calling the view. SetFocus, KillFocus and FocusNext end in FocusMoved, which
 * repaints focus marks and notifies the listener. OnViewDetached clears these pointers when a view
 * leaves the tree, since none holds a reference. PaintWindow and DispatchWindowMouseEvent convert
 * between device pixels and 96-DPI layout units.
 */
#include "views/arv_host.h"

#include <windows.h>

#include <algorithm>

namespace halcyte {
namespace ui {

namespace {

// The event as |target| sees it: same type and button, nothing held, no
// wheel, coordinates relative to the target's window rectangle.
MouseEvent TranslatedFor(const MouseEvent& event, const ArvView* target) {
  // Example: an event at (120, 40) and a target whose window rectangle starts at (100, 30) gives
  // (20, 10); the result is narrowed back to int16_t.
  IRect r = target->GetWindowRect();
  MouseEvent copy;
  copy.type = event.type;
  copy.button = event.button;
  copy.buttons = 0;
  copy.x = static_cast<int16_t>(event.x - r.left);
  copy.y = static_cast<int16_t>(event.y - r.top);
  copy.wheelDeltaX = 0;
  copy.wheelDeltaY = 0;
  return copy;
}

}  // namespace

// pointerInside_ stays 0 until a kMouseEnter arrives; lastTick_ 0 means the first TickAt with now
// above 5 ticks the tree.
ArvHost::ArvHost()
    : regionSink_(nullptr),
      listener_(nullptr),
      focus_(nullptr),
      hover_(nullptr),
      capture_(nullptr),
      pointerInside_(0),
      lastTick_(0) {}

ArvHost::~ArvHost() {
  // Children detached by the base destructor report to the base, not to
  // this (already destroyed) part: forget them now.
  focus_ = nullptr;
  hover_ = nullptr;
  capture_ = nullptr;
  listener_ = nullptr;
  tabOrder_.clear();
  tabFocus_ = nullptr;
}

void ArvHost::OnMouseEvent(MouseEvent& event) {
  // The base dispatch runs first, so the listener sees the event only after the host has handled
  // it.
  ArvView::OnMouseEvent(event);
  if (listener_) listener_->OnHostMouseEvent(this, event);
}

bool ArvHost::OnKeyEvent(KeyEvent& event) {
  // A host that is itself the focus reports the key unhandled instead of calling its own
  // OnKeyEvent again.
  if (focus_ && focus_ != this) return focus_->OnKeyEvent(event);
  return false;
}

bool ArvHost::OnTextEvent(TextEvent& event) {
  if (focus_ && focus_ != this) return focus_->OnTextEvent(event);
  return false;
}

// Any view, null included, replaces the holder without notifying the previous one.
bool ArvHost::SetCapture(ArvView* view) {
  capture_ = view;
  return true;
}

bool ArvHost::ReleaseCapture(ArvView* view) {
  // A release by a view that does not hold the capture changes nothing, so a stale release cannot
  // drop another view's capture; the result is true either way.
  if (!view || view == capture_) capture_ = nullptr;
  return true;
}

bool ArvHost::SetFocus(ArvView* view) {
  if (!view) {
    // focus_ is cleared before OnBlur runs, so a blur handler already sees no focus.
    if (ArvView* old = focus_) {
      focus_ = nullptr;
      old->OnBlur();
      FocusMoved(old, nullptr);
    }
    return true;
  }
  // Focusing the current focus or a non-focusable view changes nothing and still returns true.
  if (view != focus_ && view->IsFocusable()) {
    ArvView* old = focus_;
    // focus_ is updated before the old view's OnBlur, so that handler reads the new focus.
    focus_ = view;
    if (old) old->OnBlur();
    view->FocusPath();
    // tabFocus_ follows only views in the tab order; focusing any other view keeps the remembered
    // tab stop for FocusNext.
    if (std::find(tabOrder_.begin(), tabOrder_.end(), view) != tabOrder_.end()) tabFocus_ = view;
    FocusMoved(old, view);
  }
  return true;
}

bool ArvHost::KillFocus(ArvView* view) {
  // False unless |view| is the current focus, so callers may pass any view.
  if (!view || view != focus_) return false;
  focus_ = nullptr;
  view->OnBlur();
  FocusMoved(view, nullptr);
  return true;
}

void ArvHost::FocusMoved(ArvView* old, ArvView* now) {
  // Marks are repainted only while shown; the listener hears every move either way.
  if (focusMarks_) {
    if (old) InvalidateMark(old);
    if (now) InvalidateMark(now);
  }
  if (listener_) listener_->OnHostFocusChanged(this, now);
}

void ArvHost::SetTabOrder(const std::vector<ArvView*>& views) {
  tabOrder_ = views;
  tabFocus_ = nullptr;
}

bool ArvHost::IsTabStop(const ArvView* view) const {
  if (!view || std::find(tabOrder_.begin(), tabOrder_.end(), view) == tabOrder_.end()) return false;
  return view->IsShown() && view->IsEnabled() && view->IsFocusable();
}

bool ArvHost::FocusNext(bool backward) {
  const int n = static_cast<int>(tabOrder_.size());
  if (n == 0) return false;
  ArvView* from = focus_;
  // When the focus is null or outside the order, the walk resumes from tabFocus_, which may itself
  // be null.
  if (std::find(tabOrder_.begin(), tabOrder_.end(), from) == tabOrder_.end()) from = tabFocus_;
  auto it = std::find(tabOrder_.begin(), tabOrder_.end(), from);
  // Without a starting point the walk begins just before the first view
  // (forward) or just after the last one (backward).
  int start = it == tabOrder_.end() ? (backward ? n : -1) : static_cast<int>(it - tabOrder_.begin());
  // n steps visit every slot once, so the current view is reached last.
  for (int step = 1; step <= n; ++step) {
    int i = ((start + (backward ? -step : step)) % n + n) % n;
    ArvView* v = tabOrder_[i];
    if (!IsTabStop(v)) continue;
    if (v == focus_) return true;  // the only stop: the focus stays
    SetFocus(v);
    return true;
  }
  // No view in the order is a tab stop.
  return false;
}

// Grows the window rectangle by 2 on each side, e.g. (10, 10)-(50, 30) becomes (8, 8)-(52, 32);
// both invalidation and drawing use it, so a repaint covers the whole frame.
IRect ArvHost::FocusMarkRect(const ArvView* view) const {
  IRect r = view->GetWindowRect();
  return IRect::MakeLTRB(r.left - 2, r.top - 2, r.right + 2, r.bottom + 2);
}

void ArvHost::InvalidateMark(const ArvView* view) {
  IRect r = FocusMarkRect(view);
  OnInvalidate(r);
}

void ArvHost::SetFocusMarks(bool shown) {
  uint8_t v = shown ? 1 : 0;
  // Repeating the current setting skips the repaint.
  if (v == focusMarks_) return;
  focusMarks_ = v;
  if (focus_) InvalidateMark(focus_);
}

void ArvHost::DrawFocusMark(Canvas& canvas) {
  if (!focusMarks_ || !IsTabStop(focus_)) return;
  // A dotted frame one pixel wide: every other pixel along the edges, as
  // the system draws its focus rectangles.
  IRect r = FocusMarkRect(focus_);
  ui::Paint dot;
  dot.SetColor(focusMarkColor);
  auto put = [&](int x, int y) {
    canvas.DrawRect(Rect::MakeXYWH(static_cast<float>(x), static_cast<float>(y), 1, 1), dot);
  };
  // Top and bottom rows take every second pixel from the left edge.
  for (int x = r.left; x < r.right; x += 2) {
    put(x, r.top);
    put(x, r.bottom - 1);
  }
  // Side columns start two below the top and stop before the bottom row, which the row loop
  // already drew, keeping the alternation.
  for (int y = r.top + 2; y < r.bottom - 1; y += 2) {
    put(r.left, y);
    put(r.right - 1, y);
  }
}

// The tab references go first, then capture and focus; hover_ is cleared before OnMouseLeave so
// the handler does not see itself hovered.
bool ArvHost::OnViewDetached(ArvView* view) {
  if (view && view == tabFocus_) tabFocus_ = nullptr;
  if (view) tabOrder_.erase(std::remove(tabOrder_.begin(), tabOrder_.end(), view), tabOrder_.end());
  ReleaseCapture(view);
  KillFocus(view);
  if (view && view == hover_) {
    hover_ = nullptr;
    view->OnMouseLeave();
  }
  return true;
}

bool ArvHost::MarkRegion(IRect& rect) {
  // Without a sink the request is accepted and dropped.
  if (regionSink_) regionSink_->OnRegion(true, rect);
  return true;
}

bool ArvHost::ClearRegion() {
  if (regionSink_) regionSink_->OnRegion(false, IRect::MakeEmpty());
  return true;
}

bool ArvHost::OnInvalidate(IRect& rect) {
  IRect r;
  // A rectangle that misses the host gives no listener call; the clipped part is converted to
  // device pixels.
  if (r.Intersect(rect, IRect::MakeWH(width(), height())) && listener_)
    listener_->OnHostInvalidate(this, scale_.ToDevice(r));
  return true;
}

ArvViewListener* ArvHost::GetListener() { return listener_; }

// hover_ changes before the leave and enter handlers run, so a handler reading the hover sees the
// new state.
void ArvHost::SetHover(ArvView* view) {
  if (!view) {
    if (ArvView* old = hover_) {
      hover_ = nullptr;
      old->OnMouseLeave();
    }
    return;
  }
  // Moves over the same view fire no further leave and enter pair.
  if (view == hover_) return;
  ArvView* old = hover_;
  hover_ = view;
  if (old) old->OnMouseLeave();
  view->OnMouseEnter();
}

void ArvHost::Deliver(ArvView* view, MouseEvent& event) {
  // The view may detach and release itself inside its own handler; keep it
  // alive until the cursor has been asked.
  view->AddRef();
  // Hover moves on a move and focus on a press before the view's handler runs.
  if (event.type == tessar::sys::kMouseMove) SetHover(view);
  if (event.type == tessar::sys::kMouseDown) SetFocus(view);
  view->OnMouseEvent(event);
  // The cursor is asked after the handler, which may have changed it.
  if (event.type == tessar::sys::kMouseMove && listener_)
    listener_->OnHostCursor(this, view->GetCursor());
  view->Release();
}

bool ArvHost::DispatchMouseEvent(MouseEvent& event) {
  switch (event.type) {
    case tessar::sys::kMouseLeave:
      // Leaving the window clears the hover but keeps capture and focus.
      pointerInside_ = 0;
      SetHover(nullptr);
      return true;
    case tessar::sys::kMouseEnter:
      pointerInside_ = 1;
      // On entry the host becomes the hover until a move hit-tests a child; OnMouseEnter is called
      // directly rather than through SetHover.
      if (!hover_) {
        hover_ = this;
        OnMouseEnter();
      }
      return true;
    case tessar::sys::kMouseWheel:
      // Wheels go to the focus, in window coordinates.
      if (!focus_) return false;
      focus_->OnMouseEvent(event);
      return true;
    default:
      break;
  }

  if (capture_) {
    // A new press, or a captured view no longer visible, ends the capture first, so the press goes
    // through hit-testing below.
    if (event.type == tessar::sys::kMouseDown || !capture_->IsVisible()) ReleaseCapture(nullptr);
    if (capture_) {
      // The capturing view gets the event even outside its bounds, in its own coordinates.
      MouseEvent copy = TranslatedFor(event, capture_);
      Deliver(capture_, copy);
      // Checked again because the handler may have hidden the view.
      if (capture_ && !capture_->IsVisible()) ReleaseCapture(nullptr);
      if (capture_) return true;
      // The capture ended during delivery: the pointer now hovers whatever
      // lies under it.
      ArvView* hit = HitTest(static_cast<unsigned>(event.x), static_cast<unsigned>(event.y));
      // The hover is moved only while the pointer is inside the window.
      if (pointerInside_) SetHover(hit ? hit : this);
      return true;
    }
  }

  ArvView* target = HitTest(static_cast<unsigned>(event.x), static_cast<unsigned>(event.y));
  if (!target) target = this;
  // The old hover loses it here; Deliver then sets the new one.
  if (event.type == tessar::sys::kMouseMove && hover_ && hover_ != target) SetHover(nullptr);
  // A press elsewhere blurs the focus first; Deliver's SetFocus then gives it to the target if
  // that is focusable.
  if (event.type == tessar::sys::kMouseDown && focus_ && focus_ != target) KillFocus(focus_);

  // Hit-test again: the leave and blur handlers above may have changed
  // the tree.
  ArvView* hit = HitTest(static_cast<unsigned>(event.x), static_cast<unsigned>(event.y));
  if (hit) {
    MouseEvent copy = TranslatedFor(event, hit);
    Deliver(hit, copy);
  } else {
    // The host's coordinates are already client coordinates, so the event goes untranslated.
    Deliver(this, event);
  }
  return true;
}

void ArvHost::Paint(Canvas& canvas, const IRect& dirty) {
  if (dirty.IsEmpty()) return;
  canvas.ClipRect(Rect::Make(dirty));
  int saved = canvas.Save();
  canvas.Save();
  Draw(canvas, dirty);
  canvas.RestoreToCount(saved);
  // Drawn after the restore, on top of the tree; the dirty clip set before the first Save still
  // applies.
  DrawFocusMark(canvas);
}

void ArvHost::PaintWindow(Canvas& canvas, const IRect& deviceDirty) {
  // Drawing in layout units then lands on device pixels, and the dirty rectangle is converted the
  // other way.
  if (!scale_.IsIdentity()) canvas.Scale(static_cast<float>(scale_.factor()));
  Paint(canvas, scale_.ToLayout(deviceDirty));
}

bool ArvHost::DispatchWindowMouseEvent(MouseEvent& event) {
  // The caller's event stays in device pixels; only the copy is mapped.
  MouseEvent copy = event;
  copy.x = static_cast<int16_t>(scale_.ToLayout(event.x));
  copy.y = static_cast<int16_t>(scale_.ToLayout(event.y));
  return DispatchMouseEvent(copy);
}

void ArvHost::Tick() { TickAt(GetTickCount()); }

void ArvHost::TickAt(uint32_t now) {
  // Unsigned subtraction survives the GetTickCount wrap: lastTick_ 0xFFFFFFFE and now 4 give 6, so
  // the tree ticks; lastTick_ only moves when it does.
  if (now - lastTick_ <= 5) return;
  TickTree(this);
  lastTick_ = now;
}

void ArvHost::TickTree(ArvView* view) {
  // Children are walked last to first, each subtree before its parent; the loop stops at the first
  // child or at a view without a previous sibling.
  if (ArvView* child = view->last_child()) {
    ArvView* head = view->first_child();
    for (;;) {
      // prev is read before the child's subtree ticks, so the walk does not depend on the child's
      // links afterwards.
      ArvView* prev = child->prev_sibling();
      TickTree(child);
      if (child == head || !prev) break;
      child = prev;
    }
  }
  view->OnTick();
}

}  // namespace ui
}  // namespace halcyte
