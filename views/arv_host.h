// ArvHost: the root of a view tree and its link to one top-level window.
//
// The host is itself a view covering the whole client area. It keeps the
// tree-wide state that single views only request through their bubbling
// operations: which view holds the mouse capture, which has the focus and
// which is under the pointer (none of the three holds a reference; they are
// cleared when a view leaves the tree). It routes the window's mouse events
// (DispatchMouseEvent), forwards keys and characters to the focused view,
// turns invalidations into repaint requests for its listener, paints the
// tree (Paint) and ticks every view (Tick).
//
// Screens of more than 96 DPI: the host owns the one scale factor of its
// window (SetDpi). The tree is laid out in 96-DPI units; the host meets the
// window's device pixels only at its edges: PaintWindow scales the canvas
// and takes a device dirty rectangle, DispatchWindowMouseEvent maps the
// pointer into layout units before hit-testing, and repaint requests reach
// the listener in device pixels. At 96 DPI every one of them is the
// identity.
//
// The host does not subscribe to window events: the object owning window
// and host (the install dialog) does and calls the host; the host reports
// back through an ArvHostListener. OnDraw (the background) is left to the
// concrete host class.
//
// A view may be deleted inside its own event handler; the host finishes
// its bookkeeping before calling into a view and re-reads its pointers
// afterwards.
//
// Threading: UI thread only.
#ifndef HALCYTE_VIEWS_ARV_HOST_H_
#define HALCYTE_VIEWS_ARV_HOST_H_

#include <cstdint>
#include <vector>

#include "views/arv_view.h"
#include "views/dpi_scale.h"

namespace halcyte {
namespace ui {

class ArvHost;

class ArvHostListener : public ArvViewListener {
 public:
  // Part of the window needs repainting; |rect| is in client coordinates
  // (device pixels), already clipped to the host.
  virtual void OnHostInvalidate(ArvHost* host, const IRect& rect) = 0;
  // A mouse event reached the host itself (the background: no child took
  // it).
  virtual void OnHostMouseEvent(ArvHost* host, MouseEvent& event) = 0;
  // The pointer moved over a view whose GetCursor() is |kind|.
  virtual void OnHostCursor(ArvHost* host, int kind) = 0;
  // The focus moved to |view| (null: no view has it). Listeners that do not
  // care keep this empty default.
  virtual void OnHostFocusChanged(ArvHost* host, ArvView* view) {}

 protected:
  ~ArvHostListener() = default;
};

template <class T>
class ArvHostAdapter : public ArvBaseAdapter<ArvHostListener, T> {
 public:
  using InvalidateMethod = void (T::*)(ArvHost* host, const IRect& rect);
  using MouseMethod = void (T::*)(ArvHost* host, MouseEvent& event);
  using CursorMethod = void (T::*)(ArvHost* host, int kind);
  using FocusMethod = void (T::*)(ArvHost* host, ArvView* view);

  void OnHostInvalidate(ArvHost* host, const IRect& rect) override {
    if (this->target != nullptr && onHostInvalidate != nullptr)
      (this->target->*onHostInvalidate)(host, rect);
  }
  void OnHostMouseEvent(ArvHost* host, MouseEvent& event) override {
    if (this->target != nullptr && onHostMouseEvent != nullptr)
      (this->target->*onHostMouseEvent)(host, event);
  }
  void OnHostCursor(ArvHost* host, int kind) override {
    if (this->target != nullptr && onHostCursor != nullptr)
      (this->target->*onHostCursor)(host, kind);
  }

  void OnHostFocusChanged(ArvHost* host, ArvView* view) override {
    if (this->target != nullptr && onHostFocusChanged != nullptr)
      (this->target->*onHostFocusChanged)(host, view);
  }

  InvalidateMethod onHostInvalidate = nullptr;
  FocusMethod onHostFocusChanged = nullptr;
  MouseMethod onHostMouseEvent = nullptr;
  CursorMethod onHostCursor = nullptr;
};

// Optional receiver of MarkRegion / ClearRegion requests reaching the root.
// Nothing in the installer installs one.
class ArvRegionSink {
 public:
  virtual void OnRegion(bool set, const IRect& rect) = 0;

 protected:
  ~ArvRegionSink() = default;
};

class ArvHost : public ArvView {
 public:
  ArvHost();
  ~ArvHost() override;

  // Base dispatch, then the listener's OnHostMouseEvent.
  void OnMouseEvent(MouseEvent& event) override;
  // To the focused view (not the host itself); false without one.
  bool OnKeyEvent(KeyEvent& event) override;
  bool OnTextEvent(TextEvent& event) override;
  bool SetCapture(ArvView* view) override;
  // Null releases whatever view holds the capture.
  bool ReleaseCapture(ArvView* view) override;
  // Null blurs the focus. A view without kArvFocusable leaves the focus as
  // it is. The new focus and its ancestors become active.
  bool SetFocus(ArvView* view) override;
  bool KillFocus(ArvView* view) override;
  // Drops capture, focus and hover references to |view|.
  bool OnViewDetached(ArvView* view) override;
  bool MarkRegion(IRect& rect) override;
  bool ClearRegion() override;
  // Clips to the host and asks the listener to repaint.
  bool OnInvalidate(IRect& rect) override;
  ArvViewListener* GetListener() override;

  // Routes one window mouse event; coordinates in client space. False only
  // for a wheel event without a focused view (let the system handle it).
  bool DispatchMouseEvent(MouseEvent& event);
  // Moves the hover: OnMouseLeave on the old view before OnMouseEnter on
  // the new one.
  void SetHover(ArvView* view);
  // Paints the tree into |canvas|, clipped to |dirty| (client coordinates).
  // Note: inside ArvHost and its subclasses this member hides the paint
  // type; write ui::Paint there (e.g. in a host's OnDraw).
  void Paint(Canvas& canvas, const IRect& dirty);
  // Calls OnTick on every view (children tail to head, each before its
  // parent, the host last), at most once per 5 ms of GetTickCount.
  void Tick();
  // The window's DPI; layout stays in 96-DPI units. The owner repaints
  // after a change.
  void SetDpi(int dpi) { scale_ = DpiScale(dpi); }
  const DpiScale& scale() const { return scale_; }
  // Paint for a window: the canvas (over the device-sized back buffer) is
  // scaled to the DPI and |deviceDirty| (client pixels) becomes the layout
  // units it touches.
  void PaintWindow(Canvas& canvas, const IRect& deviceDirty);
  // DispatchMouseEvent for an event in client pixels: the pointer is mapped
  // into layout units first.
  bool DispatchWindowMouseEvent(MouseEvent& event);
  // Tick with the caller's clock (milliseconds, wrapping like
  // GetTickCount).
  void TickAt(uint32_t now);

  // ---- Keyboard focus. ----
  // The views Tab visits, in order (a new order starts without a last tab
  // stop). Views leave the order when they leave the tree.
  void SetTabOrder(const std::vector<ArvView*>& views);
  const std::vector<ArvView*>& tab_order() const { return tabOrder_; }
  // Whether Tab may stop at |view|: in the order, shown, enabled, focusable.
  bool IsTabStop(const ArvView* view) const;
  // Moves the focus to the next tab stop after the current one (Shift+Tab:
  // |backward|), wrapping around; from the focus, or when the focus is not
  // in the order, from the last view of the order that held it. False
  // when no view can take the focus.
  bool FocusNext(bool backward);
  // The last view of the tab order that held the focus (it may have lost
  // it since, e.g. with the window's keyboard focus), or null.
  ArvView* tab_focus() const { return tabFocus_; }
  // Focus marks are hidden until the keyboard is used, as in the system's
  // own dialogs; while shown, a dotted frame surrounds a focused tab stop.
  void SetFocusMarks(bool shown);
  bool focus_marks() const { return focusMarks_ != 0; }
  // The area the focus mark of |view| covers (layout units).
  IRect FocusMarkRect(const ArvView* view) const;
  static constexpr uint32_t kFocusMarkColor = 0xFF333333u;
  uint32_t focusMarkColor = kFocusMarkColor;

  void SetListener(ArvHostListener* listener) { listener_ = listener; }
  ArvHostListener* listener() const { return listener_; }
  void SetRegionSink(ArvRegionSink* sink) { regionSink_ = sink; }
  ArvView* focus() const { return focus_; }
  ArvView* hover_view() const { return hover_; }
  ArvView* capture() const { return capture_; }
  bool pointer_inside() const { return pointerInside_ != 0; }

 private:
  void Deliver(ArvView* view, MouseEvent& event);
  // Repaints the mark of |view| and tells the listener where the focus is.
  void FocusMoved(ArvView* old, ArvView* now);
  void InvalidateMark(const ArvView* view);
  void DrawFocusMark(Canvas& canvas);
  static void TickTree(ArvView* view);

  ArvRegionSink* regionSink_;  // not owned
  ArvHostListener* listener_;  // not owned
  ArvView* focus_;
  ArvView* hover_;
  ArvView* capture_;
  uint8_t pointerInside_;
  uint32_t lastTick_;
  DpiScale scale_;
  std::vector<ArvView*> tabOrder_;  // not owned
  ArvView* tabFocus_ = nullptr;
  uint8_t focusMarks_ = 0;
};

}  // namespace ui
}  // namespace halcyte

#endif  // HALCYTE_VIEWS_ARV_HOST_H_
