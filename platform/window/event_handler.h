// Event handler objects: how owners receive window events.
//
// A window holds plain pointers to EventHandler<Args> objects in its event
// slots and never owns them; the owner keeps them alive as long as the
// window exists. The usual handler is an EventAdapter member of the owner,
// bound to one of the owner's member functions:
//
//   class Dialog : public BaseObject {
//     void OnMouse(tessar::base::BaseObject* sender, MouseEvent& e);
//     EventAdapter<Dialog, MouseEvent&> mouse_;
//     ...
//     mouse_.Bind(this, &Dialog::OnMouse);
//     window_.onMouseMove = &mouse_;
//   };
//
// One adapter may serve several slots (tell the events apart by their type
// field). The sender is the window that raised the event.
#pragma once

#include "platform/base/ref_count_object.h"

namespace tessar::utils {

class EventHandlerBase {
 public:
  virtual ~EventHandlerBase() = default;
};

// Args is the argument type exactly as the window passes it, for example
// MouseEvent& or ActivateParam.
template <class Args>
class EventHandler : public EventHandlerBase {
 public:
  virtual void Invoke(tessar::base::BaseObject* sender, Args args) = 0;
};

// Calls (target->*method)(sender, args). Constructed unbound; an adapter
// without target or method ignores Invoke.
template <class T, class Args>
class EventAdapter : public EventHandler<Args> {
 public:
  using Method = void (T::*)(tessar::base::BaseObject* sender, Args args);

  EventAdapter() = default;

  void Bind(T* target, Method method) {
    this->target = target;
    this->method = method;
  }

  void Invoke(tessar::base::BaseObject* sender, Args args) override {
    if (target != nullptr && method != nullptr) (target->*method)(sender, args);
  }

  T* target = nullptr;  // not owned
  Method method = nullptr;
};

}  // namespace tessar::utils
