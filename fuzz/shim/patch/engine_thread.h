// The patch engine's threading pieces over the standard library, for the
// native fuzz build (the product's own are in patch/engine_thread.h). There
// is no thread abort here, so no wait throws.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

namespace xpatch {

class EngineLock {
 public:
  void Enter() { mutex_.lock(); }
  void Leave() { mutex_.unlock(); }

 private:
  std::mutex mutex_;
};

// An auto-reset event: one Set wakes one Wait, or the next one.
class EngineSignal {
 public:
  bool Create() { return true; }
  void Set() {
    std::lock_guard<std::mutex> hold(mutex_);
    set_ = true;
    changed_.notify_one();
  }
  void Wait() {
    std::unique_lock<std::mutex> hold(mutex_);
    changed_.wait(hold, [this] { return set_; });
    set_ = false;
  }
  void WaitKeepingAborts() { Wait(); }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool set_ = false;
};

class EngineThread {
 public:
  EngineThread() = default;
  EngineThread(const EngineThread&) = delete;
  EngineThread& operator=(const EngineThread&) = delete;
  ~EngineThread() { Join(); }

  bool Start(void (*run)(void* context), void* context) {
    if (thread_.joinable()) return false;
    thread_ = std::thread(run, context);
    return true;
  }
  bool started() const { return thread_.joinable(); }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::thread thread_;
};

}  // namespace xpatch
