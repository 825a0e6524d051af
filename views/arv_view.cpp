/*
 * Implements the base view's tree, painting, hit testing, invalidation and activation. Children
 * hang in a circular doubly linked list from firstChild_; Draw walks it from the head and HitTest
 * from the tail. Invalidations climb to the root, clipped and offset at each level, until a view's
 * OnInvalidate takes them. Capture, focus, detach and region calls forward parent by parent to the
 * root's overrides. Activation runs from the root down, switching off active siblings of the newly
 * activated path.
 */
#include "views/arv_view.h"

namespace halcyte {
namespace ui {

ArvView::ArvView()
    : x_(0),
      y_(0),
      width_(0),
      height_(0),
      flags_(0),
      parent_(nullptr),
      firstChild_(nullptr),
      prevSibling_(nullptr),
      nextSibling_(nullptr),
      active_(0),
      focused_(0),
      hover_(0) {
  // flags_ starts at 0, so this sets the visible bit; its Invalidate stops at once because a 0 x 0
  // view has empty bounds.
  SetVisible(true);
  flags_ |= kArvFocusable;
  ArvView::SetEnabled(true);
}

ArvView::~ArvView() {
  while (firstChild_) firstChild_->Detach();
  Detach();
}

void ArvView::SetEnabled(bool enabled) {
  // Unchanged state returns early, so no repaint is requested.
  if (enabled == IsEnabled()) return;
  if (enabled) {
    flags_ |= kArvEnabled;
  } else {
    flags_ &= ~kArvEnabled;
  }
  Invalidate();
}

bool ArvView::HitTestPoint(int x, int y) { return true; }

void ArvView::OnMouseEvent(MouseEvent& event) {
  if (!IsVisible()) return;
  switch (event.type) {
    case tessar::sys::kMouseMove:
      OnMouseMove(event);
      break;
    case tessar::sys::kMouseDown:
      OnMouseDown(event);
      break;
    case tessar::sys::kMouseUp:
      OnMouseUp(event);
      break;
    case tessar::sys::kMouseDoubleClick:
      OnDoubleClick(event);
      break;
    case tessar::sys::kMouseWheel:
      OnMouseWheel(event);
      break;
    case tessar::sys::kMouseEnter:
      OnMouseEnter();
      break;
    case tessar::sys::kMouseLeave:
      OnMouseLeave();
      break;
    default:
      break;
  }
}

void ArvView::OnMouseMove(MouseEvent& event) {
  // Sign-extended then compared unsigned: negative coordinates of a view
  // holding the capture count as outside.
  unsigned x = static_cast<unsigned>(static_cast<int>(event.x));
  unsigned y = static_cast<unsigned>(static_cast<int>(event.y));
  // A point at x = -3 becomes 4294967293, fails the compare and clears hover.
  hover_ = (x < static_cast<unsigned>(width_) && y < static_cast<unsigned>(height_)) ? 1 : 0;
}

void ArvView::OnMouseDown(MouseEvent& event) {}
void ArvView::OnMouseUp(MouseEvent& event) {}
void ArvView::OnMouseWheel(MouseEvent& event) {}
void ArvView::OnDoubleClick(MouseEvent& event) {}

int ArvView::GetCursor() { return kArvCursorArrow; }

bool ArvView::OnKeyEvent(KeyEvent& event) { return true; }
bool ArvView::OnTextEvent(TextEvent& event) { return true; }

bool ArvView::DoDefaultAction() { return false; }
int ArvView::AccessibleRole() const { return kArvRoleNone; }
std::wstring ArvView::AccessibleName() const { return accessibleName; }
std::wstring ArvView::AccessibleValue() const { return std::wstring(); }

bool ArvView::IsShown() const {
  for (const ArvView* v = this; v; v = v->parent_) {
    if (!v->IsVisible()) return false;
  }
  return true;
}

// Each bubbling call ignores the parent's result and returns true; only a root override acts.
bool ArvView::SetCapture(ArvView* view) {
  if (parent_) parent_->SetCapture(view);
  return true;
}

bool ArvView::ReleaseCapture(ArvView* view) {
  if (parent_) parent_->ReleaseCapture(view);
  return true;
}

bool ArvView::SetFocus(ArvView* view) {
  if (parent_) parent_->SetFocus(view);
  return true;
}

bool ArvView::KillFocus(ArvView* view) {
  if (parent_) parent_->KillFocus(view);
  return true;
}

bool ArvView::OnViewDetached(ArvView* view) {
  if (parent_) parent_->OnViewDetached(view);
  return true;
}

bool ArvView::MarkRegion(IRect& rect) {
  if (parent_) {
    // The rect is moved into the parent's space before passing up: a view at (10, 20) sends (0, 0,
    // 5, 5) as (10, 20, 15, 25).
    rect.Offset(x_, y_);
    parent_->MarkRegion(rect);
  }
  return true;
}

bool ArvView::ClearRegion() {
  if (parent_) parent_->ClearRegion();
  return true;
}

// False lets InvalidateRect keep climbing to the parent.
bool ArvView::OnInvalidate(IRect& rect) { return false; }
void ArvView::OnTick() {}
void ArvView::OnSizeChanged() {}

void ArvView::OnFocus() {
  focused_ = 1;
  // The default GetListener returns null, so no one is told unless a subclass supplies a listener.
  if (ArvViewListener* l = GetListener()) l->OnFocus(this);
}

void ArvView::OnBlur() {
  focused_ = 0;
  if (ArvViewListener* l = GetListener()) l->OnBlur(this);
}

void ArvView::OnMouseLeave() { hover_ = 0; }
void ArvView::OnMouseEnter() { hover_ = 1; }

void ArvView::OnActivate() {
  active_ = 1;
  if (ArvViewListener* l = GetListener()) l->OnActivate(this);
}

void ArvView::OnDeactivate() {
  active_ = 0;
  if (ArvViewListener* l = GetListener()) l->OnDeactivate(this);
}

ArvViewListener* ArvView::GetListener() { return nullptr; }

void ArvView::SetPosition(int x, int y) {
  if (x == x_ && y == y_) return;
  // Invalidated before and after the move, so both the old and the new area repaint.
  Invalidate();
  x_ = x;
  y_ = y;
  Invalidate();
}

void ArvView::SetSize(int width, int height) {
  if (width == width_ && height == height_) return;
  Invalidate();
  width_ = width;
  height_ = height;
  // Called between the invalidations, so OnSizeChanged sees the new size.
  OnSizeChanged();
  Invalidate();
}

void ArvView::SetVisible(bool visible) {
  if (visible && !IsVisible()) {
    flags_ |= kArvVisible;
    Invalidate();
  } else if (!visible && IsVisible()) {
    flags_ &= ~kArvVisible;
    // A hidden view is otherwise never invalidated: force the area it
    // covered to repaint.
    InvalidateRect(IRect::MakeEmpty(), true);
  }
}

void ArvView::SetFocusable(bool focusable) {
  if (focusable) {
    flags_ |= kArvFocusable;
  } else {
    flags_ &= ~kArvFocusable;
  }
}

void ArvView::Invalidate() { InvalidateRect(IRect::MakeEmpty(), false); }

void ArvView::InvalidateRect(const IRect& rect, bool force) {
  ArvView* view = this;
  IRect r = rect;
  for (;;) {
    // A hidden view on the way up stops the invalidation unless forced.
    if (!view->IsVisible() && !force) return;
    IRect bounds = IRect::MakeWH(view->width_, view->height_);
    // Example: a 100 x 50 view at (10, 20) clips (90, 40, 120, 60) to (90, 40, 100, 50), which
    // becomes (100, 60, 110, 70) in the parent.
    if (r.IsEmpty()) {
      r = bounds;
    } else if (!r.Intersect(bounds)) {
      return;
    }
    if (r.IsEmpty()) return;
    if (view->OnInvalidate(r)) return;
    if (!view->parent_) return;
    r.Offset(view->x_, view->y_);
    view = view->parent_;
  }
}

IRect ArvView::GetWindowRect() const {
  int32_t left = 0;
  int32_t top = 0;
  // The loop stops before the root, so the root's own x and y are never added, as in Draw.
  for (const ArvView* v = this; v->parent_; v = v->parent_) {
    left += v->x_;
    top += v->y_;
  }
  return IRect::MakeXYWH(left, top, width_, height_);
}

void ArvView::AddChild(ArvView* child) {
  // An existing head returns before AddRef, so repeated calls never add references.
  if (!child || child == firstChild_) return;
  // The reference is taken before Detach releases the old parent's, so the child cannot be deleted
  // mid-move.
  child->AddRef();
  child->Detach();
  if (!firstChild_) {
    child->prevSibling_ = child;
    child->nextSibling_ = child;
  } else {
    // The child goes between the tail and the old head, then becomes the head.
    ArvView* tail = firstChild_->prevSibling_;
    child->nextSibling_ = firstChild_;
    child->prevSibling_ = tail;
    tail->nextSibling_ = child;
    firstChild_->prevSibling_ = child;
  }
  firstChild_ = child;
  child->parent_ = this;
  // Invalidated after parent_ is set, so the request reaches the root.
  child->Invalidate();
}

void ArvView::Detach() {
  // Deactivation and NotifyDetached run while the view is still linked, even for a parentless
  // view.
  if (active_) {
    DeactivateChildren(nullptr);
    OnDeactivate();
  }
  NotifyDetached();
  if (!parent_) return;
  // Invalidated before unlinking, while the path to the root still exists.
  Invalidate();
  ArvView* parent = parent_;
  // A view that is its own next sibling is the only child.
  if (nextSibling_ == this) {
    parent->firstChild_ = nullptr;
  } else {
    prevSibling_->nextSibling_ = nextSibling_;
    nextSibling_->prevSibling_ = prevSibling_;
    if (parent->firstChild_ == this) parent->firstChild_ = nextSibling_;
  }
  parent_ = nullptr;
  prevSibling_ = nullptr;
  nextSibling_ = nullptr;
  Release();  // the parent's reference; this view may be gone now
}

void ArvView::Draw(Canvas& canvas, const IRect& dirty) {
  if (width_ <= 0 || height_ <= 0 || !IsVisible()) return;
  // The root's own position never shifts anything.
  int32_t ox = parent_ ? x_ : 0;
  int32_t oy = parent_ ? y_ : 0;
  // drawSave undoes whatever OnDraw leaves on the canvas before the children paint; saved undoes
  // the clip and translation at the end.
  int saved = canvas.Save();
  canvas.ClipRect(Rect::Make(IRect::MakeXYWH(ox, oy, width_, height_)));
  canvas.Translate(static_cast<float>(ox), static_cast<float>(oy));
  int drawSave = canvas.Save();
  OnDraw(canvas);
  canvas.RestoreToCount(drawSave);

  IRect local = dirty;
  // dirty moves into this view's space. Each intersection with a child's frame is then in the
  // child's parent space, as Draw expects.
  local.Offset(-ox, -oy);
  ArvView* child = firstChild_;
  while (child) {
    IRect frame = IRect::MakeXYWH(child->x_, child->y_, child->width_, child->height_);
    IRect part;
    if (part.Intersect(frame, local)) child->Draw(canvas, part);
    child = child->nextSibling_;
    if (child == firstChild_) break;
  }
  canvas.RestoreToCount(saved);
}

ArvView* ArvView::HitTest(unsigned x, unsigned y) {
  if (!IsVisible() || width_ <= 0 || height_ <= 0) return nullptr;
  if (firstChild_) {
    ArvView* child = firstChild_->prevSibling_;
    for (;;) {
      // Unsigned subtraction turns a point left of or above the child into a huge value that fails
      // the size compare.
      unsigned cx = x - static_cast<unsigned>(child->x_);
      unsigned cy = y - static_cast<unsigned>(child->y_);
      if (child->IsVisible() && cx < static_cast<unsigned>(child->width_) &&
          cy < static_cast<unsigned>(child->height_) &&
          child->HitTestPoint(static_cast<int>(cx), static_cast<int>(cy))) {
        // A null result lets the search go on with the previous sibling.
        if (ArvView* hit = child->HitTest(cx, cy)) return hit;
      }
      if (child == firstChild_) break;
      child = child->prevSibling_;
    }
  }
  // Without a child hit, the view returns itself if the point lies in its own rectangle.
  if (x < static_cast<unsigned>(width_) && y < static_cast<unsigned>(height_)) return this;
  return nullptr;
}

void ArvView::DeactivateChildren(ArvView* except) {
  if (!active_ || !firstChild_) return;
  ArvView* child = firstChild_;
  for (;;) {
    // next is read before OnDeactivate, which can run listener code; the null check also ends the
    // walk.
    ArvView* next = child->nextSibling_;
    if (child != except && child->active_) {
      // Depth first: a child's active descendants are deactivated before the child.
      child->DeactivateChildren(nullptr);
      child->OnDeactivate();
    }
    if (!next || next == firstChild_) break;
    child = next;
  }
}

void ArvView::ActivatePath(ArvView* from) {
  // Example: with R and its child A active, FocusPath on inactive B calls R.ActivatePath(B). That
  // deactivates A's subtree and then A, after which B is activated and focused.
  if (active_) {
    DeactivateChildren(from);
  } else {
    if (parent_) parent_->ActivatePath(this);
    OnActivate();
  }
}

void ArvView::FocusPath() {
  if (active_) {
    // An already active view deactivates all its children, then takes focus.
    DeactivateChildren(nullptr);
  } else {
    if (parent_) parent_->ActivatePath(this);
    OnActivate();
  }
  OnFocus();
}

// Children are reported before their parent, each call bubbling to the root through
// OnViewDetached.
void ArvView::NotifyDetached() {
  ArvView* child = firstChild_;
  while (child) {
    child->NotifyDetached();
    child = child->nextSibling_;
    if (child == firstChild_) break;
  }
  OnViewDetached(this);
}

}  // namespace ui
}  // namespace halcyte
