#include "platform/sys/timer.h"

namespace tessar {
namespace sys {

bool Timer::Create(TimerProc* proc, int periodMs) {
  Close();
  HANDLE h = ::CreateWaitableTimerW(nullptr, FALSE, nullptr);
  if (!h) return false;
  handle_.reset(h);
  proc_ = proc;
  period_ = periodMs;
  ::CancelWaitableTimer(h);
  return true;
}

bool Timer::Start() {
  if (!handle_.is_valid()) return false;
  LARGE_INTEGER due;
  due.QuadPart = -static_cast<LONGLONG>(period_) * 10000;
  return ::SetWaitableTimer(handle_.get(), &due, period_, &Timer::TimerApc, this, FALSE) != FALSE;
}

void Timer::Stop() {
  if (handle_.is_valid()) ::CancelWaitableTimer(handle_.get());
}

// Cancelling removes an expiry that is queued but not yet delivered, so no
// callback can reach this object after Close.
void Timer::Close() {
  Stop();
  handle_.reset();
  proc_ = nullptr;
}

void CALLBACK Timer::TimerApc(LPVOID arg, DWORD, DWORD) {
  Timer* t = static_cast<Timer*>(arg);
  if (t->proc_) {
    t->proc_->Run();
  } else {
    t->Stop();
  }
}

}  // namespace sys
}  // namespace tessar
