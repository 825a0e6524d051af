// Installer: what the client and the game installer share. It owns the work
// list (one item per package file, rebuilt from its "nil" delta), the byte
// counters behind the progress snapshots, their lock, the cancel flag, and
// the staged worker: a suspended thread that walks the derived installer's
// step table in order, parks on an error until its owner clears it (a retry)
// and then starts over from the first step.
//
// The stage word changes in one place on the worker: RunPipeline writes each
// step's stage from the table before the step runs and the done stage after
// the last; SetError writes the error word and the one stage/error log line.
// Steps never set a stage themselves. The owner writes the stage only when it
// starts the worker (stage 1) and, optionally, with a retry.
//
// Threading contract. Four parties touch an installer:
//  - the owner (a mode runner or the install dialog): Init, Start, Stop,
//    GetProgress, stage()/error(), Retry();
//  - the worker thread: RunPipeline and the steps;
//  - callbacks (HTTP fetch), which run on the worker;
//  - the rebuild pool's threads (RebuildPool), which the worker starts and
//    always stops and joins before its pass ends, also when it is aborted:
//    each runs ApplyItem with a patch engine, held folder and working file
//    of its own and reads only the work list, the paths and the cancel
//    flag; the written-bytes counters they change are under the lock.
// The lock covers the byte counters only. stage and error are single aligned
// 32-bit words, written without the lock by the worker (and by the owner for
// a retry) and polled without it. The cancel flag is written by the owner and
// read by the callbacks on the worker. The worker's sleeps and its running
// FileStream requests wait alertably (platform/sys/alertable.h), so Stop ends
// it at its next such wait or at the next check of the cancel flag; the
// waits that are not alertable are listed in docs/architecture.md.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "installer/package_spec.h"
#include "installer/rebuild_pool.h"
#include "patch/x_patch.h"
#include "platform/sys/no_follow.h"
#include "platform/sys/thread.h"

namespace halcyte {

// One file of the work list. A file is made in one of three ways: its
// installed copy already is the file (inPlace: nothing to do), a checked
// copy of it lies in the working folder (copyPath: moved into place), or it
// is rebuilt from a delta (deltaPath) against sourcePath, a checked copy of
// an earlier content in the working folder, or the empty NIL_FILE.
struct InstallItem {
  uint64_t size = 0;       // size of the finished file
  std::string deltaPath;   // local path of the delta (empty when none is needed)
  std::string url;         // where the delta is downloaded from (client only);
                           // empty: nothing to download
  uint64_t deltaSize = 0;  // size of the delta file
  std::string targetPath;  // the file to rebuild
  std::string hash;        // the package's hash text of the file
  std::string sourcePath;  // the delta's source; empty: NIL_FILE
  std::string copyPath;    // a copy that is already the file; empty: none
  bool inPlace = false;    // the target already is the file
};

// Told of every stage an installer enters, on the thread that enters it
// (tests record the whole walk, which a poll can miss); nothing is told when
// none is set.
class StageObserver {
 public:
  virtual void OnStage(int32_t stage) = 0;
};

class Installer : public xpatch::XPatch::Callback {
 public:
  Installer();
  virtual ~Installer();
  Installer(const Installer&) = delete;
  Installer& operator=(const Installer&) = delete;

  // Patch engine progress: publishes the bytes written for the current file.
  // Returns false (stop) once the installer is being stopped.
  bool OnProgress(const xpatch::XPatch::Progress* progress) override;

  // Builds the work list: every file of `spec` from its "nil" delta, target
  // targetRoot\<file key>, delta deltaDir\<delta name> downloaded from
  // baseUrl/<delta name>. False when a file has no "nil" delta (the items
  // added so far stay). nilFilePath becomes deltaDir\NIL_FILE.
  //
  // With installedRoot (the version folder of the complete installation;
  // empty: none) and an open working folder, each file whose package hash
  // is a SHA-256 is looked for there first, read without following links
  // (a link on the way or as the file is not used): a copy that already
  // is the file is kept (targetRoot is installedRoot) or copied into the
  // working folder; a copy whose SHA-256 a delta of the file names as its
  // source is copied there as that delta's source. Each copy is hashed from
  // the bytes written to it and used only when that hash is the expected
  // one. Anything else means the "nil" delta. Such items download nothing
  // (empty url) or the smaller delta; downloadTotal counts what is fetched.
  //
  // With stagingRoot, the files that have to be written go below it instead
  // (they are moved to targetRoot later, by the caller); a file kept in
  // place is still one of targetRoot.
  bool Prepare(const std::string& targetRoot, const std::string& baseUrl, const PackageSpec& spec,
               const std::string& deltaDir, const std::string& installedRoot = std::string(),
               const std::string& stagingRoot = std::string());

  // Rebuilds every target of the work list from its delta against the empty
  // NIL_FILE, several files at once on a pool of threads (RebuildPool): the
  // files a derived installer already handed to the pool while it was
  // downloading (BeginRebuild, SubmitRebuild), then the rest. Each file is written in the installer's working folder
  // (OpenWorkFolder) and stopped as soon as it grows past the package's
  // size; its length is checked against that size and, when the package's
  // hash text is a SHA-256 (64 hex digits), its content against the hash.
  // Only then is it moved into its folder below the target root, which is
  // entered without following links: a target root that is a link is
  // removed as a link and made anew, a folder below it that is a link
  // likewise. A file that fails never reaches the target folder.
  // Logs one warning line and returns false on the first failure; the
  // files being rebuilt meanwhile are stopped and never placed either.
  bool Apply();

  // Threads of the rebuild pool; 0 (the default) for min(processors, 4).
  void SetRebuildThreads(int threads) { rebuildThreads_ = threads; }

  // Opens this installer's working folder <machine application data>  // TollivoManager\work\<name>, which only administrators and SYSTEM can
  // change, and holds it while the installer works. False after one warning
  // line when it cannot be used (a link, owned by someone else).
  bool OpenWorkFolder(const char* name);
  // The same with the admin-only folder `root` in place of
  // <machine application data>\TollivoManager\work (tests, tools).
  bool OpenWorkFolder(const std::string& root, const char* name);
  // Lets the working folder go (it can then be removed).
  void ReleaseWorkFolder() { work_.Close(); }
  const std::string& workDir() const { return workDir_; }
  const tessar::sys::HeldFolder* workFolder() const { return &work_; }

  // Current step (stage table of the derived installer); 0 until Start.
  int32_t stage() const { return stage_.load(std::memory_order_relaxed); }
  // 0, or the code of the failed step.
  int32_t error() const { return error_.load(std::memory_order_relaxed); }

  // Owner side of the retry protocol: clears the error (and optionally sets
  // the stage the progress display should show); the parked worker then
  // starts over from its first step.
  void Retry(int32_t stage);
  void Retry();

  // Stores the error code and writes the stage/error warning line.
  void SetError(int32_t code);

  // Stops the worker for good: sets the cancel flag, aborts the worker at its
  // next alertable wait (a worker never resumed is ended before it runs any
  // of the pipeline) and joins it. The join has no time limit: it returns
  // when the worker has left its current non-alertable stretch (a libcurl
  // step with its socket wait of at most 5 ms, one plain file request, one
  // decoding step) and reached an alertable wait or a check of the cancel
  // flag. It is not bounded because the worker uses this installer's members
  // until it ends. Safe to call more than once and before Init. The installer
  // cannot be started again afterwards.
  virtual void Stop();

  const PackageSpec& spec() const { return spec_; }
  const std::map<std::string, InstallItem>& items() const { return items_; }
  bool cancelRequested() const { return cancelRequested_.load(std::memory_order_relaxed); }

  // Tests only: told of each stage entered. Not owned; set before Start.
  void SetStageObserver(StageObserver* observer) { stageObserver_ = observer; }

 protected:
  // One row of a step table: the stage shown while the step runs and the
  // step. A step returns true to go on, false after it called SetError.
  struct Step {
    int32_t stage;
    bool (Installer::*run)();
  };
  // A derived installer's steps, in order, and the stage of a finished
  // pipeline (7 client, 4 game). The table outlives the installer (static).
  struct StepTable {
    const Step* steps;
    int count;
    int32_t doneStage;
  };
  // Binds a step of the derived installer T into a table row.
  template <typename T>
  static constexpr Step MakeStep(int32_t stage, bool (T::*run)()) {
    return Step{stage, static_cast<bool (Installer::*)()>(run)};
  }
  virtual StepTable Steps() const = 0;
  // "ClientInstaller" or "GameInstaller" for the stage/error line, and the
  // source tag the line carries.
  virtual const char* LogName() const = 0;
  virtual const char* LogSource() const = 0;
  // Zeroes the derived installer's own counters (under the lock).
  virtual void ResetOwnCounters() {}
  // Called on the worker right after an item's delta is complete on disk
  // (also for a delta found whole from an earlier pass), before the other
  // downloads go on: its rebuild may begin from here.
  virtual void DeltaDownloaded(const InstallItem& item) { (void)item; }

  // Starts rebuilding ahead of Apply: makes the empty source, holds the
  // target root and starts the pool with `budget` bytes for its engines
  // (`alone`: as RebuildPool::SetBudget). False after one warning line;
  // Apply then fails without a second one. Ended by Apply, by a failed step
  // and by an abort of the worker.
  bool BeginRebuild(uint64_t budget, bool alone);
  // Hands one item of the work list to the pool started by BeginRebuild.
  void SubmitRebuild(const InstallItem& item);
  // A file handed to the pool failed: nothing more needs downloading.
  bool RebuildFailed() const;
  // Stops the pool (cancelling its files) and lets the target root go.
  void EndRebuild();

  // Creates the counter lock (spin count 4000). False when it cannot.
  bool InitLock();
  // Creates the worker suspended, bound to RunPipeline. False on failure.
  bool InitWorker();
  // stage 1, then lets the worker run.
  void StartWorker();

  void Lock();
  void Unlock();

  // The worker body: the retry protocol around the step table.
  void RunPipeline();

  std::atomic<bool> cancelRequested_{false};
  std::map<std::string, InstallItem> items_;
  uint64_t downloadTotal_ = 0;
  uint64_t writeTotal_ = 0;
  uint64_t currentWritten_ = 0;
  uint64_t doneWritten_ = 0;
  std::string nilFilePath_;
  std::string targetRoot_;  // the folder Prepare put the targets below
  std::string finalRoot_;   // where they end up (targetRoot_ unless staged)
  PackageSpec spec_;
  std::string workDir_;  // empty until OpenWorkFolder succeeded

 private:
  // Zeroes every counter at the start of a pass, so that a retried pass
  // reports its own totals and progress instead of adding to the failed one.
  void ResetCounters();
  // The pool's view of this installer: the per-file unit on the pool's
  // threads and the written-bytes counters under the lock.
  class PoolOwner : public RebuildPool::Owner {
   public:
    explicit PoolOwner(Installer* installer) : installer_(installer) {}
    bool RebuildItem(const InstallItem& item, RebuildSlot* slot) override;
    void Written(int64_t change, uint64_t done) override;
    bool StopRequested() override { return installer_->cancelRequested(); }

   private:
    Installer* installer_;
  };

  // Rebuilds one item with `patch`, written in the working folder as
  // `workName`, reporting to `progress`; false after it logged why.
  bool ApplyItem(const InstallItem& item, xpatch::XPatch* patch, tessar::sys::HeldFolder* folder,
                 const std::string& workName, xpatch::XPatch::Callback* progress);
  // Moves the checked file `file` (opened with DELETE access; `workName`
  // names it below the working folder) into the item's place; false after
  // it logged why.
  bool PlaceItem(const InstallItem& item, HANDLE file, const std::string& workName,
                 tessar::sys::HeldFolder* folder);
  // Prepare's look at the installed copy of one file (see Prepare).
  void ReuseInstalled(const std::string& key, const FileEntry& file, const std::string& deltaDir,
                      const std::string& baseUrl, const std::string& installedRoot, size_t index,
                      tessar::sys::HeldFolder* installed, InstallItem* item);
  // Holds the folder the item's file goes into, below the held target root.
  bool EnterItemFolder(const InstallItem& item, tessar::sys::HeldFolder* folder);
  void SetStage(int32_t stage) {
    stage_.store(stage, std::memory_order_relaxed);
    if (stageObserver_) stageObserver_->OnStage(stage);
  }

  tessar::sys::HeldFolder work_;
  std::atomic<int32_t> stage_{0};
  StageObserver* stageObserver_ = nullptr;
  std::atomic<int32_t> error_{0};
  CRITICAL_SECTION lock_;
  bool lockReady_ = false;
  tessar::sys::Thread worker_;
  tessar::sys::ThreadProcAdapter<Installer> workerProc_;

  // The rebuild of the current pass (BeginRebuild to EndRebuild).
  PoolOwner poolOwner_{this};
  std::unique_ptr<RebuildPool> pool_;
  tessar::sys::HeldFolder rebuildRoot_;
  std::set<const InstallItem*> submitted_;
  bool rebuildRefused_ = false;  // BeginRebuild failed in this pass
  // The working files' folder below the working folder ("name\"), or empty:
  // the working folder itself. Set before the pool starts, cleared after it
  // ended.
  std::string rebuildSub_;
  // Prepare: the installed folder last refused, so its other files skip it.
  std::string reuseRefused_;
  int rebuildThreads_ = 0;
};

}  // namespace halcyte
