// ArvView: the base of the installer's retained tree of custom-drawn views.
//
// A window's client area holds one tree of views rooted in an ArvHost
// (views/arv_host.h), which paints the tree into a back buffer and routes
// the window's mouse and keyboard events into it. Views sit at absolute
// integer positions in their parent's coordinates; there is no layout.
//
// Ownership: a parent holds one reference to each child (taken by
// AddChild, dropped by Detach); a view whose count reaches zero deletes
// itself. Views embedded by value in an owner (the install dialog's) keep
// their creator's reference for life, so only the parent's reference comes
// and goes; such an owner must detach them (or destroy them children
// first) before the parent goes.
//
// Children form a circular doubly linked list with a head. AddChild puts
// the new child at the head; painting walks head to tail and hit testing
// tail to head, so of children added A, B, C the first added (A) is painted
// last, lies on top and wins hit tests.
//
// Operations marked "bubbling" forward to the parent and return true; the
// root (ArvHost) overrides them and does the work.
//
// Threading: UI thread only.
#ifndef HALCYTE_VIEWS_ARV_VIEW_H_
#define HALCYTE_VIEWS_ARV_VIEW_H_

#include <cstdint>
#include <string>

#include "platform/base/ref_count_object.h"
#include "platform/window/window_events.h"
#include "views/canvas.h"

namespace halcyte {
namespace ui {

using MouseEvent = tessar::sys::MouseEvent;
using KeyEvent = tessar::sys::KeyEvent;
using TextEvent = tessar::sys::TextEvent;

// ArvView flag bits; no other bit is defined.
enum : uint32_t {
  kArvVisible = 1,
  kArvEnabled = 2,
  kArvFocusable = 4,
};

// How assistive technology (screen readers) presents a view. kArvRoleNone
// keeps a view out of the accessible tree.
enum ArvRole {
  kArvRoleNone = 0,
  kArvRolePushButton = 1,
  kArvRoleLink = 2,
  kArvRoleProgressBar = 3,
  kArvRoleStaticText = 4,
};

// Virtual-key codes the views act on (the window framework passes
// WM_KEYDOWN's wParam plus modifier bits).
enum ArvKey { kArvKeyReturn = 0x0D, kArvKeySpace = 0x20 };

// Enter or Space pressed without modifiers: the keys that press the focused
// view.
inline bool IsActivationKey(const tessar::sys::KeyEvent& e) {
  return e.type == tessar::sys::kKeyDown && (e.key == kArvKeyReturn || e.key == kArvKeySpace);
}

// Cursor kinds returned by GetCursor (the window framework's numbering).
enum ArvCursor {
  kArvCursorNone = 0,
  kArvCursorArrow = 1,
  kArvCursorHand = 2,
  kArvCursorText = 3,
  kArvCursorWait = 4,
  kArvCursorForbidden = 5,
  kArvCursorResize = 6,
};

class ArvView;

// Focus and activation notifications of one view. Specialised listeners
// (ArvHostListener, ArvButtonListener, HyperLinkListener) append their own.
class ArvViewListener {
 public:
  virtual void OnFocus(ArvView* view) = 0;
  virtual void OnBlur(ArvView* view) = 0;
  virtual void OnActivate(ArvView* view) = 0;
  virtual void OnDeactivate(ArvView* view) = 0;

 protected:
  ~ArvViewListener() = default;
};

// Implements a listener interface by forwarding to member functions of an
// owner. The owner sets |target| and only the members it cares about; an
// operation whose target or member is null does nothing.
template <class Listener, class T>
class ArvBaseAdapter : public Listener {
 public:
  using ViewMethod = void (T::*)(ArvView* view);

  void OnFocus(ArvView* view) override { Call(onFocus, view); }
  void OnBlur(ArvView* view) override { Call(onBlur, view); }
  void OnActivate(ArvView* view) override { Call(onActivate, view); }
  void OnDeactivate(ArvView* view) override { Call(onDeactivate, view); }

  T* target = nullptr;  // not owned
  ViewMethod onFocus = nullptr;
  ViewMethod onBlur = nullptr;
  ViewMethod onActivate = nullptr;
  ViewMethod onDeactivate = nullptr;

 private:
  void Call(ViewMethod m, ArvView* view) {
    if (target != nullptr && m != nullptr) (target->*m)(view);
  }
};

class ArvView : public tessar::base::RefCountObject {
 public:
  // Visible, enabled, focusable, 0 x 0, detached, reference count 1.
  ArvView();
  // Detaches every child (head first), then the view itself.
  ~ArvView() override;

  // ---- Virtual operations, in the toolkit's slot order. ----

  // Invalidates when the state changes.
  virtual void SetEnabled(bool enabled);
  // False makes the view (and its children) transparent to hit testing at
  // that point. Local coordinates.
  virtual bool HitTestPoint(int x, int y);
  // Ignored unless visible; dispatches by type to the handlers below.
  // Coordinates arrive in this view's space (ArvHost translates them).
  virtual void OnMouseEvent(MouseEvent& event);
  // Default: hover := the point lies inside (unsigned compare, so negative
  // coordinates of a capturing view are outside).
  virtual void OnMouseMove(MouseEvent& event);
  virtual void OnMouseDown(MouseEvent& event);
  virtual void OnMouseUp(MouseEvent& event);
  virtual void OnMouseWheel(MouseEvent& event);
  virtual void OnDoubleClick(MouseEvent& event);
  virtual int GetCursor();
  virtual bool OnKeyEvent(KeyEvent& event);
  virtual bool OnTextEvent(TextEvent& event);
  virtual bool SetCapture(ArvView* view);      // bubbling
  virtual bool ReleaseCapture(ArvView* view);  // bubbling
  virtual bool SetFocus(ArvView* view);        // bubbling
  virtual bool KillFocus(ArvView* view);       // bubbling
  virtual bool OnViewDetached(ArvView* view);  // bubbling
  // Offsets |rect| into the parent's space and passes it up.
  virtual bool MarkRegion(IRect& rect);
  virtual bool ClearRegion();  // bubbling
  // Return true to stop an invalidation at this view; the root turns it
  // into a window repaint.
  virtual bool OnInvalidate(IRect& rect);
  // Animation tick from the owner's timer (ArvHost::Tick).
  virtual void OnTick();
  virtual void OnSizeChanged();
  // The state handlers keep the state bytes; overrides call the base.
  virtual void OnFocus();
  virtual void OnBlur();
  virtual void OnMouseLeave();
  virtual void OnMouseEnter();
  virtual void OnActivate();
  virtual void OnDeactivate();
  virtual ArvViewListener* GetListener();
  // Paints the view itself in its own coordinates; children are painted
  // afterwards by Draw. The canvas is already clipped to the view.
  virtual void OnDraw(Canvas& canvas) = 0;

  // ---- Keyboard and assistive technology. ----

  // What a click on the view does, for a keyboard or a screen reader. False
  // when the view has no such action or cannot act now (hidden, disabled);
  // the same rules as for the mouse apply.
  virtual bool DoDefaultAction();
  virtual int AccessibleRole() const;
  // accessibleName when the owner set one, else the view's own text.
  virtual std::wstring AccessibleName() const;
  // The current value as a screen reader reads it ("42%"), empty for none.
  virtual std::wstring AccessibleValue() const;

  // A name for views whose text does not say what they are (a picture
  // button) or shows it cut; empty: the view's text.
  std::wstring accessibleName;

  // ---- Geometry, flags, invalidation. ----

  // Invalidates the old and the new area.
  void SetPosition(int x, int y);
  // Invalidates old and new area and calls OnSizeChanged in between.
  void SetSize(int width, int height);
  // Hiding repaints the area the view covered (forced invalidation).
  void SetVisible(bool visible);
  void SetFocusable(bool focusable);
  // The whole view. Does nothing while the view or an ancestor is hidden.
  void Invalidate();
  // |rect| in local coordinates, empty = the whole view; clipped to the
  // view at every level on the way to the root. |force| passes hidden
  // views (used when hiding).
  void InvalidateRect(const IRect& rect, bool force);
  // The view's rectangle in root coordinates; (0, 0, w, h) for the root.
  IRect GetWindowRect() const;

  // ---- Tree. ----

  // Takes a reference, moves |child| from any other parent, makes it the
  // head. Nothing when |child| is null or already the head.
  void AddChild(ArvView* child);
  // Deactivates the subtree, lets the root forget it, repaints its area and
  // unlinks it; the parent's reference is released (the view may be
  // deleted here, so do not touch it afterwards unless you hold a
  // reference).
  void Detach();
  // Paints this view and its subtree; |dirty| is in the parent's
  // coordinates (window coordinates for the root).
  void Draw(Canvas& canvas, const IRect& dirty);
  // The deepest visible view under (x, y) in this view's coordinates, or
  // null. Coordinates compare unsigned: negative ones are outside.
  ArvView* HitTest(unsigned x, unsigned y);
  // Activation chain, see ArvHost::SetFocus.
  void DeactivateChildren(ArvView* except);
  void ActivatePath(ArvView* from);
  void FocusPath();
  // Tells the root (recursively for the subtree) that views are leaving.
  void NotifyDetached();

  // ---- Accessors. ----

  int x() const { return x_; }
  int y() const { return y_; }
  int width() const { return width_; }
  int height() const { return height_; }
  uint32_t flags() const { return flags_; }
  bool IsVisible() const { return (flags_ & kArvVisible) != 0; }
  bool IsEnabled() const { return (flags_ & kArvEnabled) != 0; }
  bool IsFocusable() const { return (flags_ & kArvFocusable) != 0; }
  // Visible, and so is every ancestor.
  bool IsShown() const;
  bool active() const { return active_ != 0; }
  bool focused() const { return focused_ != 0; }
  bool hover() const { return hover_ != 0; }
  ArvView* parent() const { return parent_; }
  ArvView* first_child() const { return firstChild_; }
  // The tail of the child list: painted last (on top) and hit-tested
  // first. Null without children.
  ArvView* last_child() const { return firstChild_ ? firstChild_->prevSibling_ : nullptr; }
  ArvView* prev_sibling() const { return prevSibling_; }
  ArvView* next_sibling() const { return nextSibling_; }

 protected:
  void set_hover(bool on) { hover_ = on ? 1 : 0; }

 private:
  int32_t x_;
  int32_t y_;
  int32_t width_;
  int32_t height_;
  uint32_t flags_;
  ArvView* parent_;
  ArvView* firstChild_;
  ArvView* prevSibling_;
  ArvView* nextSibling_;
  uint8_t active_;
  uint8_t focused_;
  uint8_t hover_;
};

}  // namespace ui
}  // namespace halcyte

#endif  // HALCYTE_VIEWS_ARV_VIEW_H_
