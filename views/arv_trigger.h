// Timed callbacks of the views: ArvTrigger is fired by its owner's tick
// (ArvImage::OnTick) once per interval while running; ArvSimpleTrigger<T>
// forwards the firing to a member function of a target object.
#ifndef HALCYTE_VIEWS_ARV_TRIGGER_H_
#define HALCYTE_VIEWS_ARV_TRIGGER_H_

#include <cstdint>

namespace halcyte {
namespace ui {

class ArvTrigger {
 public:
  // |elapsed| is the time since the trigger started; false stops it.
  virtual bool Fire(uint32_t elapsed) = 0;

  uint32_t interval = 0;   // milliseconds between firings
  uint32_t startTick = 0;  // GetTickCount when started
  uint32_t lastTick = 0;   // GetTickCount of the last firing
  uint8_t running = 0;

 protected:
  ~ArvTrigger() = default;
};

template <class T>
class ArvSimpleTrigger : public ArvTrigger {
 public:
  using Method = bool (T::*)();

  // Without a target: keeps running and calls nothing. Otherwise the
  // member's result decides.
  bool Fire(uint32_t elapsed) override {
    if (target == nullptr) return true;
    if (method == nullptr) return true;
    return ((target->*method)() & 1) != 0;
  }

  T* target = nullptr;  // not owned
  Method method = nullptr;
};

}  // namespace ui
}  // namespace halcyte

#endif  // HALCYTE_VIEWS_ARV_TRIGGER_H_
