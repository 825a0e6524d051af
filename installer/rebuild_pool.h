// RebuildPool: rebuilds the files of a work list on a few threads of its own,
// up to min(processors, 4) at once, while its owner (an installer's worker)
// goes on with other work, such as downloading the next deltas.
//
// Each thread has what a rebuild must not share: its own patch engine (the
// engine is a single-threaded object), its own held target folder and its
// own file name in the working folder. The empty source file is shared; it
// is only read.
//
// Memory. One engine holds about 2 × min(size, 8 MiB) + min(size, 512 KiB)
// for a file: the XZ dictionary and xdelta3's target window grow to the
// file's size, up to 8 MiB each, and so does the decoded buffer up to its
// 512 KiB; a file whose stream is longer than 2 MiB adds about
// 1.5 MiB for the engine's second (XZ) thread and its buffers. Under Wine
// each thread itself holds about 1 MiB more.
// The pool admits a file only while the engines' sum stays within its budget
// (by default what one engine needs for the largest file), so small files
// run side by side and a large one runs alone: the engines need no more
// memory than a single one did. An engine that rebuilt a large file, or
// that holds memory another file is waiting for, gives it back.
//
// Order and failures: files start in the order they were submitted. The
// first failure wins: files not yet begun are dropped and the running ones
// are stopped through their progress callbacks.
//
// Threading contract. Submit, Finish, SetBudget, failed() and the destructor
// are called by the owner's thread only. The Owner's RebuildItem and
// Written run on the pool's threads, several at once: they must take the
// owner's own lock for anything shared. Every wait of the pool (a thread
// waiting for work or for room in the budget, the owner in Finish) is
// alertable. An abort of the owner's worker that comes with the owner's
// stop request (Owner::StopRequested, set before the abort) ends Finish with
// false once the threads stopped and were joined, and is delivered again at
// the worker's next alertable wait: the step fails as a rebuild on the worker
// itself would. Any other abort leaves Finish with ThreadExceptionAbort; the
// pool's destructor (reached while that exception unwinds, as it is when the
// abort comes while the worker does something else) stops every thread,
// through the cancel flag and an abort of its own, and joins them all before
// it returns.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "patch/x_patch.h"
#include "platform/sys/event.h"
#include "platform/sys/no_follow.h"
#include "platform/sys/thread.h"

namespace halcyte {

struct InstallItem;
class RebuildPool;

// What one pool thread owns for its rebuilds.
class RebuildSlot : public xpatch::XPatch::Callback {
 public:
  RebuildSlot(RebuildPool* pool, int index);

  xpatch::XPatch* patch() { return &patch_; }
  tessar::sys::HeldFolder* folder() { return &folder_; }
  // This thread's file in the working folder ("rebuilt-<n>.part").
  const std::string& workName() const { return workName_; }
  // The engine's progress: passes the change in written bytes to the owner
  // and says stop once the pool stops (a failure elsewhere, or the end).
  bool OnProgress(const xpatch::XPatch::Progress* progress) override;

 private:
  friend class RebuildPool;
  void Run();

  RebuildPool* pool_;
  xpatch::XPatch patch_;
  tessar::sys::HeldFolder folder_;
  std::string workName_;
  uint64_t written_ = 0;  // bytes of the current file reported so far
  // Under the pool's lock: memory the engine holds (the largest file since
  // it was last released) and that of the file it is rebuilding.
  uint64_t retained_ = 0;
  uint64_t running_ = 0;
  // Under the pool's lock: the thread found nothing to do and waits for its
  // event (a new file wakes one such thread, not all of them).
  bool waiting_ = false;
  tessar::sys::Event wake_;  // auto-reset: something changed
  tessar::sys::Thread thread_;
  tessar::sys::ThreadProcAdapter<RebuildSlot> proc_;
};

class RebuildPool {
 public:
  // The per-file work and where the written bytes go. Both are called on
  // the pool's threads.
  class Owner {
   public:
    // Rebuilds one file with the slot's engine, folder and working file name,
    // the slot as the engine's progress callback. false after it logged why.
    virtual bool RebuildItem(const InstallItem& item, RebuildSlot* slot) = 0;
    // `change` more bytes written of a running file (negative: taken back
    // when a file ends), and `done` bytes of a finished one.
    virtual void Written(int64_t change, uint64_t done) = 0;
    // The owner is being stopped: every thread stops.
    virtual bool StopRequested() = 0;

   protected:
    ~Owner() = default;
  };

  // At most this many threads, whatever the processors.
  static constexpr int kMaxThreads = 4;
  // Memory of one engine for a file of `size` bytes (see the file comment).
  static uint64_t EngineCost(uint64_t size);
  // The default budget: one engine for the largest file.
  static uint64_t FullBudget();
  // min(processors, kMaxThreads).
  static int DefaultThreads();

  RebuildPool(Owner* owner, const std::string& workDir);
  // Stops and joins every thread (see the file comment), then removes the
  // threads' working files.
  ~RebuildPool();
  RebuildPool(const RebuildPool&) = delete;
  RebuildPool& operator=(const RebuildPool&) = delete;

  // Starts `threads` threads (at least one). False when none could start.
  bool Start(int threads);
  // Memory the running engines may use together. With `alone` a file that
  // needs more may still run while no other engine holds anything;
  // without it such a file waits until the budget grows.
  void SetBudget(uint64_t bytes, bool alone);
  // Queues a file; `item` must stay until the pool ends. Ignored after a
  // failure.
  void Submit(const InstallItem* item);
  // Waits alertably until every submitted file is rebuilt or one failed,
  // then ends the threads. True when every file was rebuilt.
  bool Finish();
  // A file failed (or the pool was stopped): the owner may end its own work.
  bool failed() const { return failed_.load(std::memory_order_relaxed); }
  // A file waits for memory other engines hold (tests watch for it).
  bool WaitingForMemory();

 private:
  friend class RebuildSlot;

  void Lock() { EnterCriticalSection(&lock_); }
  void Unlock() { LeaveCriticalSection(&lock_); }
  // Wakes every thread and the owner (under the lock).
  void NotifyAll();
  // Stops every thread and joins it.
  void Stop();

  Owner* owner_;
  std::string workDir_;
  CRITICAL_SECTION lock_;
  std::vector<std::unique_ptr<RebuildSlot>> slots_;
  tessar::sys::Event changed_;  // auto-reset: a file ended, or a failure
  // Under the lock.
  std::deque<const InstallItem*> queue_;
  int running_ = 0;
  bool closing_ = false;      // Finish: threads leave once the queue is empty
  bool trimWanted_ = false;   // a file waits for memory idle engines hold
  uint64_t budget_;
  bool alone_ = true;
  std::atomic<bool> failed_{false};
  std::atomic<bool> stopping_{false};  // every thread leaves at once
};

}  // namespace halcyte
