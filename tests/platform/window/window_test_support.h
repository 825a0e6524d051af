// Helpers of the window tests: an event recorder that can be plugged into
// every slot of a WindowBase, a message pump with a deadline, and input
// injection through SendInput (the real input path of the system).
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/window/window_base.h"
#include "platform/window/window_class.h"
#include "platform/window/event_handler.h"

namespace window_test {

using tessar::base::BaseObject;
using tessar::sys::ActivateParam;
using tessar::sys::KeyEvent;
using tessar::sys::MouseEvent;
using tessar::sys::TextEvent;
using tessar::sys::TimerId;
using tessar::sys::WindowBase;
using tessar::utils::EventHandler;

// Appends its name to a shared log each time it is invoked; for slots
// whose argument carries nothing to record.
template <class Args>
class NamedHandler : public EventHandler<Args> {
 public:
  NamedHandler(const char* name, std::vector<std::string>* log) : name_(name), log_(log) {}
  void Invoke(BaseObject*, Args) override { log_->push_back(name_); }

 private:
  std::string name_;
  std::vector<std::string>* log_;
};

// Records what a window raises: the order of events in `log`, the records
// of mouse, key, text, activation and timer events in their own lists.
class Recorder {
 public:
  Recorder();
  void Attach(WindowBase& window);
  int Count(const std::string& name) const;
  void Clear();

  std::vector<std::string> log;
  std::vector<MouseEvent> mouse;
  std::vector<KeyEvent> keys;
  std::vector<wchar_t> chars;
  std::vector<ActivateParam> activations;
  std::vector<TimerId> timers;
  std::vector<tessar::sys::PaintArgs> paints;

 private:
  template <class Args>
  class Slot : public EventHandler<Args> {
   public:
    Slot(Recorder* owner, const char* name, void (Recorder::*record)(Args))
        : owner_(owner), name_(name), record_(record) {}
    void Invoke(BaseObject*, Args args) override {
      owner_->log.push_back(name_);
      if (record_ != nullptr) (owner_->*record_)(args);
    }

   private:
    Recorder* owner_;
    std::string name_;
    void (Recorder::*record_)(Args);
  };

  void OnMouse(MouseEvent& e) { mouse.push_back(e); }
  void OnKey(KeyEvent& e) { keys.push_back(e); }
  void OnChar(TextEvent& e) { chars.push_back(e.ch); }
  void OnActivate(ActivateParam p) { activations.push_back(p); }
  void OnTimer(TimerId id) { timers.push_back(id); }
  void OnPaint(tessar::sys::PaintArgs& a) { paints.push_back(a); }

  using EventArgs = tessar::sys::EventArgs;
  Slot<EventArgs&> destroy_, move_, size_, minimize_, maximize_, restore_, setFocus_, killFocus_,
      enable_, disable_;
  Slot<tessar::sys::CancelArgs&> create_, close_;
  Slot<tessar::sys::PaintArgs&> paint_;
  Slot<MouseEvent&> mouseMove_, mouseDouble_, mouseUp_, mouseDown_, mouseEnter_, mouseLeave_,
      mouseWheel_;
  Slot<ActivateParam> activate_;
  Slot<TextEvent&> char_;
  Slot<KeyEvent&> keyUp_, keyDown_;
  Slot<TimerId> timer_;
};

// Destroys a window when the scope ends. Declared after the handlers a
// test attaches to a window that outlives them, so that the window's last
// messages (WM_DESTROY raises onDestroy) never reach a dead handler.
class DestroyAtExit {
 public:
  explicit DestroyAtExit(WindowBase& window) : window_(window) {}
  ~DestroyAtExit() { window_.Destroy(); }
  DestroyAtExit(const DestroyAtExit&) = delete;
  DestroyAtExit& operator=(const DestroyAtExit&) = delete;

 private:
  WindowBase& window_;
};

// Dispatches messages (translated, as the product's loop does) until
// `done` returns true or `timeoutMs` passed. Returns done's last answer.
// A WM_QUIT met here is put back and ends the pumping.
bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs = 3000);
// Dispatches messages for `ms` milliseconds.
void PumpFor(DWORD ms);

// Registers the class and creates a visible overlapped window at the given
// screen place; fails the calling test (ADD_FAILURE) when it cannot.
bool CreateTestWindow(WindowBase& window, int x, int y, int width, int height,
                      DWORD style = WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                      tessar::sys::Window* parent = nullptr);

// Makes the window foreground and focused, as a click would.
void Focus(HWND hwnd);

// SendInput helpers. Moves take screen pixels.
void MoveMouseTo(int x, int y);
void Wheel(int delta, bool horizontal);
void Key(WORD vk, bool down);

}  // namespace window_test
