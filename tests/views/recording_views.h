// Test doubles for the view toolkit: views and a host that record what
// happens to them into a shared log, and a host listener bound through
// ArvHostAdapter.
#ifndef TESTS_VIEWS_RECORDING_VIEWS_H_
#define TESTS_VIEWS_RECORDING_VIEWS_H_

#include <string>
#include <vector>

#include "views/arv_host.h"
#include "views/arv_view.h"

namespace halcyte {
namespace ui {
namespace testing {

// A single log shared by a host and several views, so tests can check the order of events across
// objects. Joined puts one space between entries and gives "" when empty.
struct EventLog {
  std::vector<std::string> lines;
  void Add(const std::string& s) { lines.push_back(s); }
  void Clear() { lines.clear(); }
  std::string Joined() const {
    std::string out;
    for (const std::string& l : lines) {
      if (!out.empty()) out += ' ';
      out += l;
    }
    return out;
  }
};

class RecordingView : public ArvView {
 public:
  // The log is not owned and must outlive the view.
  RecordingView(const char* name, EventLog* log) : name_(name), log_(log) {}
  // When a test sets `deleted`, the destructor flags it, showing that a heap view was freed by its
  // last Release.
  ~RecordingView() override {
    if (deleted) *deleted = true;
  }

  // The translation and device clip are read on entry, before this view leaves its own state
  // behind, so they show exactly what Draw handed over.
  void OnDraw(Canvas& canvas) override {
    log_->Add("draw:" + name_);
    canvas.GetTranslation(&drawDx, &drawDy);
    drawClip = canvas.GetDeviceClipBounds();
    // Leave state behind on purpose: Draw must undo it before children.
    canvas.Save();
    canvas.Translate(1000, 1000);
  }
  // Records each rectangle in this view's coordinates. In the tree tests the rectangle still
  // reaches the parent and the host listener after this returns false.
  bool OnInvalidate(IRect& rect) override {
    invalidations.push_back(rect);
    return false;
  }
  // Ignores the point entirely; hitTestable lets a test make the whole view transparent to the
  // mouse.
  bool HitTestPoint(int x, int y) override { return hitTestable; }
  // The base handler still runs, so hover state keeps updating while events are recorded.
  void OnMouseEvent(MouseEvent& e) override {
    events.push_back(e);
    ArvView::OnMouseEvent(e);
  }
  void OnMouseEnter() override {
    log_->Add("enter:" + name_);
    ArvView::OnMouseEnter();
  }
  void OnMouseLeave() override {
    log_->Add("leave:" + name_);
    ArvView::OnMouseLeave();
  }
  void OnFocus() override {
    log_->Add("focus:" + name_);
    ArvView::OnFocus();
  }
  void OnBlur() override {
    log_->Add("blur:" + name_);
    ArvView::OnBlur();
  }
  void OnActivate() override {
    log_->Add("activate:" + name_);
    ArvView::OnActivate();
  }
  void OnDeactivate() override {
    log_->Add("deactivate:" + name_);
    ArvView::OnDeactivate();
  }
  void OnTick() override { log_->Add("tick:" + name_); }
  // Logs and claims every key, without calling the base handler.
  bool OnKeyEvent(KeyEvent& e) override {
    log_->Add("key:" + name_);
    return true;
  }
  int GetCursor() override { return cursor; }

  std::vector<IRect> invalidations;
  std::vector<MouseEvent> events;
  bool hitTestable = true;
  int cursor = kArvCursorArrow;
  // Stays null for stack views; the destructor writes only through a set pointer.
  bool* deleted = nullptr;
  // -1 and the empty clip mean OnDraw has not run yet.
  float drawDx = -1;
  float drawDy = -1;
  IRect drawClip = IRect::MakeEmpty();

 private:
  std::string name_;
  EventLog* log_;
};

class RecordingHost : public ArvHost {
 public:
  explicit RecordingHost(EventLog* log) : log_(log) {}
  // Logs "draw:host" for the host's own drawing, so a test can see it comes before its children's
  // entries.
  void OnDraw(Canvas& canvas) override { log_->Add("draw:host"); }
  void OnTick() override { log_->Add("tick:host"); }

 private:
  EventLog* log_;
};

// Records the host's notifications; bound through ArvHostAdapter.
class HostListenerRecorder {
 public:
  // Binds all four handlers to this object. The adapter is a member, so its address stays valid
  // for as long as the recorder lives and can be passed to SetListener.
  explicit HostListenerRecorder(EventLog* log) : log_(log) {
    adapter.target = this;
    adapter.onHostInvalidate = &HostListenerRecorder::Invalidated;
    adapter.onHostMouseEvent = &HostListenerRecorder::Mouse;
    adapter.onHostCursor = &HostListenerRecorder::Cursor;
    adapter.onFocus = &HostListenerRecorder::Focus;
  }
  void Invalidated(ArvHost*, const IRect& r) { invalidations.push_back(r); }
  void Mouse(ArvHost*, MouseEvent& e) { mouse.push_back(e); }
  void Cursor(ArvHost*, int kind) { cursors.push_back(kind); }
  // Writes into the shared log rather than a vector, so focus notifications interleave with view
  // events.
  void Focus(ArvView*) { log_->Add("listener-focus"); }

  ArvHostAdapter<HostListenerRecorder> adapter;
  std::vector<IRect> invalidations;
  std::vector<MouseEvent> mouse;
  std::vector<int> cursors;

 private:
  EventLog* log_;
};

// Adds `child` to `parent` and gives it a frame, in that order (the order
// decides which invalidations the test sees).
inline void Place(ArvView* parent, ArvView* child, int x, int y, int width, int height) {
  parent->AddChild(child);
  child->SetPosition(x, y);
  child->SetSize(width, height);
}

// Sets both `button` and `buttons` to the same bits. Coordinates are narrowed to int16_t, so
// values outside that range wrap.
inline MouseEvent Mouse(int type, int x, int y, int button = 0) {
  MouseEvent e;
  e.type = type;
  e.button = button;
  e.buttons = button;
  e.x = static_cast<int16_t>(x);
  e.y = static_cast<int16_t>(y);
  return e;
}

}  // namespace testing
}  // namespace ui
}  // namespace halcyte

#endif  // TESTS_VIEWS_RECORDING_VIEWS_H_
