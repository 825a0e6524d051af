// Periodic timers whose callbacks run on the thread that started them.
//
// Threading contract: a Timer is used by one thread only, the one that
// creates and starts it. Each expiry queues the callback as an APC to that
// thread; it runs only while that thread waits alertably (the message loop
// does), never concurrently with other code of the thread.
#pragma once

#include <windows.h>

#include "platform/sys/scoped_handle.h"

namespace tessar {
namespace sys {

// What a Timer calls on each expiry. Not owned by the Timer.
class TimerProc {
 public:
  virtual void Run() = 0;

 protected:
  ~TimerProc() = default;
};

// Calls a member function of an owner object; the owner embeds the adapter
// and binds it to itself.
template <typename T>
class TimerProcAdapter : public TimerProc {
 public:
  using Method = void (T::*)();

  TimerProcAdapter() = default;
  TimerProcAdapter(T* target, Method method) : target_(target), method_(method) {}

  void Bind(T* target, Method method) {
    target_ = target;
    method_ = method;
  }

  // Does nothing while unbound.
  void Run() override {
    if (target_ && method_) (target_->*method_)();
  }

 private:
  T* target_ = nullptr;
  Method method_ = nullptr;
};

class Timer {
 public:
  Timer() = default;
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;
  ~Timer() { Close(); }

  // Replaces any existing timer with a new, stopped one. proc may be NULL:
  // such a timer cancels itself on its first expiry. False when the system
  // cannot create a timer (the Timer is empty then).
  bool Create(TimerProc* proc, int periodMs);
  // (Re)starts the timer: first expiry after periodMs, then every periodMs.
  // False without a timer.
  bool Start();
  void Stop();
  // Cancels and closes the timer; pending callbacks are dropped.
  void Close();

  bool IsCreated() const { return handle_.is_valid(); }
  // The waitable timer (NULL without one); signalled on every expiry.
  HANDLE GetHandle() const { return handle_.get(); }
  int GetPeriod() const { return period_; }

 private:
  static void CALLBACK TimerApc(LPVOID arg, DWORD lowTime, DWORD highTime);

  ScopedHandle handle_;
  int period_ = 0;
  TimerProc* proc_ = nullptr;
};

}  // namespace sys
}  // namespace tessar
