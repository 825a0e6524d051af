// The rebuild pool with a scripted owner: each file's "rebuild" holds, spins
// on its progress callback, fails or ends at once, as its name says, so the
// tests can see which files run side by side, which wait for memory, which
// are stopped by a failure, and that an abort of the owner's worker leaves
// no thread behind.
#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "installer/installer.h"
#include "installer/rebuild_pool.h"
#include "platform/sys/alertable.h"
#include "platform/sys/scoped_handle.h"
#include "platform/sys/thread.h"

namespace halcyte {
namespace {

constexpr uint64_t kMiB = 1024 * 1024;
// Generous: only a broken pool lets a wait run out.
constexpr DWORD kPatienceMs = 20000;

// Polls a state until it holds or the patience runs out.
bool WaitFor(const std::function<bool()>& ready) {
  DWORD start = GetTickCount();
  while (!ready()) {
    if (GetTickCount() - start > kPatienceMs) return false;
    Sleep(1);
  }
  return true;
}

int ThreadsOfThisProcess() {
  tessar::sys::ScopedHandle snap(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
  THREADENTRY32 entry;
  entry.dwSize = sizeof(entry);
  int n = 0;
  for (BOOL more = Thread32First(snap.get(), &entry); more; more = Thread32Next(snap.get(), &entry)) {
    if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++n;
  }
  return n;
}

// A file's behaviour is the part of its target path before the colon:
//   quick  reports its size written and succeeds;
//   hold   reports its size written, then waits (alertably) for the test's
//          release and succeeds;
//   spin   reports progress every millisecond until the pool says stop (or
//          aborts it);
//   fail   fails at once.
class ScriptedOwner : public RebuildPool::Owner {
 public:
  ScriptedOwner() : release_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    InitializeCriticalSection(&lock_);
  }
  ~ScriptedOwner() { DeleteCriticalSection(&lock_); }

  bool RebuildItem(const InstallItem& item, RebuildSlot* slot) override {
    Visit visit(this, item.targetPath);
    const std::string act = item.targetPath.substr(0, item.targetPath.find(':'));
    xpatch::XPatch::Progress progress;
    if (act == "fail") return false;
    if (act == "spin") {
      for (DWORD start = GetTickCount(); GetTickCount() - start < kPatienceMs;) {
        progress.written += 1;
        if (!slot->OnProgress(&progress)) {
          Count(&stopped_);
          return false;
        }
        tessar::sys::AlertableSleep(1);
      }
      Count(&ranOut_);
      return true;
    }
    progress.written = item.size;
    if (!slot->OnProgress(&progress)) return false;
    if (act == "hold") {
      return tessar::sys::AlertableWait(release_.get(), kPatienceMs) == WAIT_OBJECT_0;
    }
    return true;
  }
  void Written(int64_t change, uint64_t done) override {
    EnterCriticalSection(&lock_);
    current_ += change;
    done_ += done;
    LeaveCriticalSection(&lock_);
  }
  bool StopRequested() override { return false; }

  void Release() { SetEvent(release_.get()); }
  int Get(const int* value) {
    EnterCriticalSection(&lock_);
    int v = *value;
    LeaveCriticalSection(&lock_);
    return v;
  }
  int inFlight() { return Get(&inFlight_); }
  int entered(const std::string& name) {
    EnterCriticalSection(&lock_);
    int n = entered_.count(name) ? entered_[name] : 0;
    LeaveCriticalSection(&lock_);
    return n;
  }
  int leftByAbort() { return Get(&leftByAbort_); }
  int left() { return Get(&left_); }
  int stopped() { return Get(&stopped_); }
  int ranOut() { return Get(&ranOut_); }
  int64_t current() {
    EnterCriticalSection(&lock_);
    int64_t v = current_;
    LeaveCriticalSection(&lock_);
    return v;
  }
  uint64_t done() {
    EnterCriticalSection(&lock_);
    uint64_t v = done_;
    LeaveCriticalSection(&lock_);
    return v;
  }

 private:
  // Counts a file in and out; out by unwinding means it was aborted.
  struct Visit {
    Visit(ScriptedOwner* owner, const std::string& name) : owner(owner) {
      EnterCriticalSection(&owner->lock_);
      ++owner->entered_[name];
      ++owner->inFlight_;
      LeaveCriticalSection(&owner->lock_);
    }
    ~Visit() {
      EnterCriticalSection(&owner->lock_);
      --owner->inFlight_;
      ++owner->left_;
      if (std::uncaught_exceptions() > 0) ++owner->leftByAbort_;
      LeaveCriticalSection(&owner->lock_);
    }
    ScriptedOwner* owner;
  };
  void Count(int* value) {
    EnterCriticalSection(&lock_);
    ++*value;
    LeaveCriticalSection(&lock_);
  }

  CRITICAL_SECTION lock_;
  tessar::sys::ScopedHandle release_;
  std::map<std::string, int> entered_;
  int inFlight_ = 0;
  int left_ = 0;
  int leftByAbort_ = 0;
  int stopped_ = 0;  // by the progress callback
  int ranOut_ = 0;   // a spin the pool never stopped
  int64_t current_ = 0;
  uint64_t done_ = 0;
};

// The items live as long as the pool that rebuilds them.
std::vector<std::unique_ptr<InstallItem>> Items(
    const std::vector<std::pair<std::string, uint64_t>>& files) {
  std::vector<std::unique_ptr<InstallItem>> items;
  for (const auto& f : files) {
    items.emplace_back(new InstallItem());
    items.back()->targetPath = f.first;
    items.back()->size = f.second;
  }
  return items;
}

class RebuildPoolTest : public ::testing::Test {
 protected:
  ScriptedOwner owner_;
};

// As many files as threads run at once, and the bytes they report add up
// while they run; at the end every byte counts as done once.
TEST_F(RebuildPoolTest, FilesRunSideBySideAndTheirBytesAddUp) {
  for (int threads : {2, 4}) {
    SCOPED_TRACE(threads);
    ScriptedOwner owner;
    auto items = Items({{"hold:a", 1000}, {"hold:b", 2000}, {"hold:c", 3000}, {"hold:d", 4000}});
    RebuildPool pool(&owner, "");
    ASSERT_TRUE(pool.Start(threads));
    for (const auto& item : items) pool.Submit(item.get());
    ASSERT_TRUE(WaitFor([&] { return owner.inFlight() == threads; })) << owner.inFlight();
    // hold:a, hold:b (, hold:c, hold:d) are written and not yet done.
    EXPECT_EQ(threads == 2 ? 3000 : 10000, owner.current());
    EXPECT_EQ(0u, owner.done());
    owner.Release();
    EXPECT_TRUE(pool.Finish());
    for (const char* name : {"hold:a", "hold:b", "hold:c", "hold:d"}) {
      EXPECT_EQ(1, owner.entered(name)) << name;
    }
    EXPECT_EQ(0, owner.current());
    EXPECT_EQ(10000u, owner.done());
  }
}

// A file that needs what another engine holds waits for it: two files of
// 20 MB never run at once within one engine's budget; with a budget that
// leaves room for the downloads and no file alone beyond it, a large file
// waits until the budget grows.
TEST_F(RebuildPoolTest, AFileWaitsForTheMemoryOthersHold) {
  const uint64_t big = 20000000;
  struct Row {
    const char* name;
    uint64_t budget;
    bool alone;
    const char* first;  // held while the second must wait
  } rows[] = {
      {"two large files", RebuildPool::FullBudget(), true, "hold:big1"},
      {"a large file beyond a download-time budget", RebuildPool::FullBudget() - 8 * kMiB, false,
       "hold:small"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScriptedOwner owner;
    auto items = Items({{row.first, std::string(row.first) == "hold:small" ? kMiB : big},
                        {"quick:big2", big}});
    RebuildPool pool(&owner, "");
    pool.SetBudget(row.budget, row.alone);
    ASSERT_TRUE(pool.Start(2));
    for (const auto& item : items) pool.Submit(item.get());
    ASSERT_TRUE(WaitFor([&] { return owner.entered(row.first) == 1 && pool.WaitingForMemory(); }));
    EXPECT_EQ(0, owner.entered("quick:big2"));
    owner.Release();
    if (!row.alone) {
      ASSERT_TRUE(WaitFor([&] { return owner.left() == 1; }));
      EXPECT_EQ(0, owner.entered("quick:big2"));
      pool.SetBudget(RebuildPool::FullBudget(), true);
    }
    EXPECT_TRUE(pool.Finish());
    EXPECT_EQ(1, owner.entered("quick:big2"));
  }
}

// The first failure ends the list: the file running beside it is stopped
// through its progress callback, later files never start, and no byte of
// them counts.
TEST_F(RebuildPoolTest, TheFirstFailureStopsTheOthers) {
  auto items = Items({{"spin:a", 10}, {"fail:b", 10}, {"quick:c", 10}, {"quick:d", 10}});
  RebuildPool pool(&owner_, "");
  ASSERT_TRUE(pool.Start(2));
  for (const auto& item : items) pool.Submit(item.get());
  EXPECT_FALSE(pool.Finish());
  EXPECT_TRUE(pool.failed());
  // spin:a was stopped, by its callback or by the abort of its wait.
  EXPECT_EQ(1, owner_.entered("spin:a"));
  EXPECT_EQ(2, owner_.left());
  EXPECT_EQ(1, owner_.stopped() + owner_.leftByAbort());
  EXPECT_EQ(0, owner_.ranOut());
  EXPECT_EQ(0, owner_.entered("quick:c"));
  EXPECT_EQ(0, owner_.entered("quick:d"));
  EXPECT_EQ(0, owner_.current());
  EXPECT_EQ(0u, owner_.done());
}

// An owner's worker aborted while it waits in Finish: the pool's threads are
// aborted out of their waits and joined before the abort leaves the
// worker, and no thread is left.
class AbortedOwner {
 public:
  explicit AbortedOwner(ScriptedOwner* owner) : owner_(owner) { proc_.Bind(this, &AbortedOwner::Run); }
  void Run() {
    auto items = Items({{"hold:a", 10}, {"hold:b", 10}, {"quick:c", 10}});
    RebuildPool pool(owner_, "");
    if (!pool.Start(2)) return;
    for (const auto& item : items) pool.Submit(item.get());
    pool.Finish();
    finishReturned_ = true;
  }
  tessar::sys::Thread worker_;
  tessar::sys::ThreadProcAdapter<AbortedOwner> proc_;
  bool finishReturned_ = false;

 private:
  ScriptedOwner* owner_;
};

TEST_F(RebuildPoolTest, AnAbortOfTheOwnerStopsAndJoinsEveryThread) {
  const int before = ThreadsOfThisProcess();
  AbortedOwner aborted(&owner_);
  ASSERT_TRUE(aborted.worker_.Start(&aborted.proc_));
  aborted.worker_.Resume();
  ASSERT_TRUE(WaitFor([&] { return owner_.inFlight() == 2; }));
  EXPECT_EQ(before + 3, ThreadsOfThisProcess());
  aborted.worker_.Abort();
  aborted.worker_.Join();
  EXPECT_FALSE(aborted.finishReturned_);
  EXPECT_EQ(2, owner_.left());
  EXPECT_EQ(2, owner_.leftByAbort());
  EXPECT_EQ(0, owner_.entered("quick:c"));
  EXPECT_EQ(before, ThreadsOfThisProcess());
}

}  // namespace
}  // namespace halcyte
