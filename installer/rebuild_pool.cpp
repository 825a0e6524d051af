#include "installer/rebuild_pool.h"

#include <algorithm>

#include "installer/installer.h"
#include "platform/sys/alertable.h"
#include "platform/sys/file_ops.h"
#include "platform/utils/text.h"

namespace halcyte {

namespace {

constexpr uint64_t kMiB = 1024 * 1024;
// xdelta3's target window and the XZ dictionary of the packer's preset.
constexpr uint64_t kWindowBytes = 8 * kMiB;
// The engine's decoded buffer.
constexpr uint64_t kDecodedBytes = kMiB / 2;
// What a stream longer than four such buffers adds: the engine then decodes
// its XZ on a second thread, with two more decoded buffers, seven more
// 32 KiB input slots and that thread's stack.
constexpr uint64_t kTwoThreadStream = 4 * kDecodedBytes;
constexpr uint64_t kTwoThreadBytes = kMiB + kMiB / 2;
// Input buffer, source window of the empty source, xdelta3's tables.
constexpr uint64_t kFixedBytes = kMiB / 2;
// An engine that rebuilt a file needing more than this gives its memory
// back at once; smaller files keep it for the next one (no allocation per
// file in a list of many small files).
constexpr uint64_t kKeepBytes = 4 * kMiB;

}  // namespace

uint64_t RebuildPool::EngineCost(uint64_t size) {
  // The VCDIFF stream of a "nil" delta is at most a little longer than its
  // file, and the dictionary fills only as far as the stream goes.
  uint64_t stream = size + size / 16 + 64 * 1024;
  return std::min(size, kWindowBytes) + std::min(stream, kWindowBytes) +
         std::min(size, kDecodedBytes) + (stream > kTwoThreadStream ? kTwoThreadBytes : 0) +
         kFixedBytes;
}

uint64_t RebuildPool::FullBudget() { return EngineCost(UINT64_MAX / 2); }

int RebuildPool::DefaultThreads() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  int n = static_cast<int>(info.dwNumberOfProcessors);
  return n < 1 ? 1 : (n > kMaxThreads ? kMaxThreads : n);
}

RebuildSlot::RebuildSlot(RebuildPool* pool, int index)
    : pool_(pool),
      workName_(tessar::utils::FormatString("rebuilt-%d.part", index)),
      wake_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {
  proc_.Bind(this, &RebuildSlot::Run);
}

bool RebuildSlot::OnProgress(const xpatch::XPatch::Progress* progress) {
  if (progress->written != written_) {
    pool_->owner_->Written(static_cast<int64_t>(progress->written - written_), 0);
    written_ = progress->written;
  }
  return !pool_->stopping_.load(std::memory_order_relaxed) && !pool_->failed() &&
         !pool_->owner_->StopRequested();
}

void RebuildSlot::Run() {
  RebuildPool& pool = *pool_;
  try {
    for (;;) {
      const InstallItem* item = nullptr;
      uint64_t cost = 0;
      bool trim = false;
      pool.Lock();
      if (pool.stopping_ || pool.failed()) {
        pool.Unlock();
        break;
      }
      if (!pool.queue_.empty()) {
        cost = RebuildPool::EngineCost(pool.queue_.front()->size);
        uint64_t others = 0;
        for (const auto& slot : pool.slots_) {
          if (slot.get() != this) others += std::max(slot->retained_, slot->running_);
        }
        uint64_t need = std::max(retained_, cost);
        if (others + need <= pool.budget_ || (others == 0 && pool.alone_)) {
          item = pool.queue_.front();
          pool.queue_.pop_front();
          running_ = cost;
          ++pool.running_;
          pool.trimWanted_ = false;
        } else if (retained_ > 0) {
          trim = true;
        } else if (!pool.trimWanted_) {
          // Idle engines hold the memory the next file needs.
          pool.trimWanted_ = true;
          pool.NotifyAll();
        }
      } else if (pool.closing_) {
        pool.Unlock();
        break;
      }
      if (item == nullptr && pool.trimWanted_ && retained_ > 0) trim = true;
      waiting_ = item == nullptr && !trim;
      pool.Unlock();

      if (item != nullptr) {
        // What a file reported is taken back when it ends, also when an
        // abort unwinds it; a finished one then counts as done.
        struct TakeBack {
          RebuildSlot* slot;
          uint64_t done = 0;
          ~TakeBack() {
            slot->pool_->owner_->Written(-static_cast<int64_t>(slot->written_), done);
            slot->written_ = 0;
          }
        };
        written_ = 0;
        bool ok;
        {
          TakeBack takeBack{this};
          ok = pool.owner_->RebuildItem(*item, this);
          if (ok) takeBack.done = item->size;
        }
        pool.Lock();
        bool keep = cost <= kKeepBytes && !pool.trimWanted_;
        pool.Unlock();
        // Given back before it stops counting: the sum never undercounts.
        if (!keep) patch_.Release();
        pool.Lock();
        retained_ = keep ? std::max(retained_, cost) : 0;
        running_ = 0;
        --pool.running_;
        if (!ok) pool.failed_.store(true, std::memory_order_relaxed);
        pool.NotifyAll();
        pool.Unlock();
        continue;
      }
      if (trim) {
        patch_.Release();
        pool.Lock();
        retained_ = 0;
        pool.NotifyAll();
        pool.Unlock();
        continue;
      }
      tessar::sys::AlertableWait(wake_.GetHandle(), INFINITE);
    }
  } catch (const tessar::sys::ThreadExceptionAbort&) {
    // Stopped by the pool: the rebuild's own objects are gone already.
  }
  patch_.Release();
  folder_.Close();
  // A file that failed or was stopped stays under this thread's name.
  tessar::sys::RemovePath(pool.workDir_ + "\\" + workName_);
}

RebuildPool::RebuildPool(Owner* owner, const std::string& workDir)
    : owner_(owner),
      workDir_(workDir),
      changed_(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      budget_(FullBudget()) {
  InitializeCriticalSectionAndSpinCount(&lock_, 4000);
}

RebuildPool::~RebuildPool() {
  Stop();
  DeleteCriticalSection(&lock_);
}

bool RebuildPool::Start(int threads) {
  if (threads < 1) threads = 1;
  if (!changed_.IsValid()) return false;
  for (int i = 0; i < threads; ++i) {
    std::unique_ptr<RebuildSlot> slot(new RebuildSlot(this, i));
    if (!slot->wake_.IsValid() || !slot->thread_.Start(&slot->proc_)) break;
    // Listed before it runs: the threads read the list under the lock.
    Lock();
    slots_.push_back(std::move(slot));
    Unlock();
    slots_.back()->thread_.Resume();
  }
  return !slots_.empty();
}

void RebuildPool::SetBudget(uint64_t bytes, bool alone) {
  Lock();
  budget_ = bytes;
  alone_ = alone;
  NotifyAll();
  Unlock();
}

void RebuildPool::Submit(const InstallItem* item) {
  Lock();
  if (!failed() && !closing_) {
    queue_.push_back(item);
    // One waiting thread is enough for one file: a busy one looks at the
    // queue when its file ends, and the owner (the caller) waits for none.
    for (const auto& slot : slots_) {
      if (slot->waiting_) {
        slot->waiting_ = false;
        slot->wake_.Set();
        break;
      }
    }
  }
  Unlock();
}

bool RebuildPool::WaitingForMemory() {
  Lock();
  bool waiting = trimWanted_;
  Unlock();
  return waiting;
}

void RebuildPool::NotifyAll() {
  for (const auto& slot : slots_) slot->wake_.Set();
  changed_.Set();
}

bool RebuildPool::Finish() {
  Lock();
  closing_ = true;
  NotifyAll();
  Unlock();
  try {
    for (;;) {
      Lock();
      bool done = failed() || (queue_.empty() && running_ == 0);
      Unlock();
      if (done) break;
      tessar::sys::AlertableWait(changed_.GetHandle(), INFINITE);
    }
  } catch (const tessar::sys::ThreadExceptionAbort&) {
    if (!owner_->StopRequested()) throw;
    // The owner's Stop (it sets the cancel flag before the abort): the files
    // stop at their next progress report and fail the step, as a rebuild on
    // the worker itself would; the abort is delivered again at the worker's
    // next alertable wait.
    Stop();
    tessar::sys::RecordAbortRequest();
    return false;
  }
  // After a failure the running files stop at their next progress report.
  Stop();
  return !failed() && queue_.empty();
}

void RebuildPool::Stop() {
  stopping_.store(true, std::memory_order_relaxed);
  Lock();
  queue_.clear();
  NotifyAll();
  Unlock();
  // A thread in a wait, or in a file request that is still running, ends
  // with the abort; one inside a decoding step ends at its next progress
  // report through the flag above.
  for (const auto& slot : slots_) slot->thread_.Abort();
  for (const auto& slot : slots_) slot->thread_.Join();
  Lock();
  slots_.clear();
  Unlock();
}

}  // namespace halcyte
