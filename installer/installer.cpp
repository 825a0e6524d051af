#include "installer/installer.h"

#include "download/package_server.h"
#include "installer/file_check.h"
#include "installer/install_log.h"
#include "patch/x_file.h"
#include "platform/sys/alertable.h"
#include "platform/sys/file_stream.h"
#include "platform/utils/text.h"

namespace halcyte {

namespace {

constexpr char kApplySource[] = "installer\\installer";
constexpr char kNilSource[] = "nil";

// The target as the patch engine writes it, counted and hashed on the way:
// the engine writes every byte once, in order, from the start of a file
// opened at offset 0, and Finish cuts the file where the writes ended, so
// the count and the digest are those of the file, without reading it back.
class CheckedOut : public xpatch::XOutStream {
 public:
  CheckedOut(XOutFile* file, bool hash) : file_(file), hash_(hash) {}
  bool Write(const void* data, uint32_t length) override {
    if (!file_->Write(data, length)) return false;
    written_ += length;
    if (hash_) hasher_.Update(data, length);
    return true;
  }
  uint64_t written() const { return written_; }
  Sha256Hasher& hasher() { return hasher_; }

 private:
  XOutFile* file_;
  bool hash_;
  uint64_t written_ = 0;
  Sha256Hasher hasher_;
};

}  // namespace

Installer::Installer() { workerProc_.Bind(this, &Installer::RunPipeline); }

Installer::~Installer() {
  Installer::Stop();
  if (lockReady_) DeleteCriticalSection(&lock_);
}

bool Installer::InitLock() {
  if (lockReady_) return true;
  if (!InitializeCriticalSectionAndSpinCount(&lock_, 4000)) return false;
  lockReady_ = true;
  return true;
}

bool Installer::InitWorker() { return worker_.Start(&workerProc_); }

void Installer::Lock() {
  if (lockReady_) EnterCriticalSection(&lock_);
}

void Installer::Unlock() {
  if (lockReady_) LeaveCriticalSection(&lock_);
}

void Installer::StartWorker() {
  SetStage(1);
  if (worker_.HasThread()) worker_.Resume();
}

void Installer::Retry(int32_t stage) {
  SetStage(stage);
  Retry();
}

void Installer::Retry() { error_.store(0, std::memory_order_relaxed); }

void Installer::SetError(int32_t code) {
  // The line first: an owner that sees the error word finds its line (each
  // line now checks the log's folders, which takes a moment).
  InstallLogWarning(
      LogSource(), __LINE__,
      tessar::utils::FormatString("%s Stage = %d Err = %d", LogName(), stage(), code));
  error_.store(code, std::memory_order_relaxed);
}

void Installer::Stop() {
  cancelRequested_.store(true, std::memory_order_relaxed);
  if (!worker_.HasThread()) return;
  worker_.Abort();
  // A worker that was never resumed cannot run the abort routine while it
  // sleeps. Terminating such a thread crashes the whole process under Wine
  // (its start-up never ran); letting it start instead runs the queued abort
  // before the procedure is entered, which ends the thread at once. The
  // cancel flag keeps the pipeline from running should it get that far.
  if (!worker_.WasResumed()) worker_.Resume();
  worker_.Join();
}

bool Installer::OnProgress(const xpatch::XPatch::Progress* progress) {
  Lock();
  currentWritten_ = progress->written;
  Unlock();
  return !cancelRequested();
}

void Installer::ResetCounters() {
  Lock();
  downloadTotal_ = 0;
  writeTotal_ = 0;
  currentWritten_ = 0;
  doneWritten_ = 0;
  ResetOwnCounters();
  Unlock();
}

void Installer::RunPipeline() {
  if (cancelRequested()) return;
  try {
    for (;;) {
      ResetCounters();
      const StepTable table = Steps();
      bool done = true;
      for (int i = 0; i < table.count; ++i) {
        SetStage(table.steps[i].stage);
        if (!(this->*table.steps[i].run)()) {
          done = false;
          break;
        }
      }
      if (done) {
        SetStage(table.doneStage);
        return;
      }
      while (error() != 0) tessar::sys::AlertableSleep(50);
    }
  } catch (const tessar::sys::ThreadExceptionAbort&) {
    // Stopped by the owner: leave stage and error as they are.
  }
}

bool Installer::Prepare(const std::string& targetRoot, const std::string& baseUrl,
                        const PackageSpec& spec, const std::string& deltaDir) {
  nilFilePath_ = deltaDir;
  if (!nilFilePath_.empty() && nilFilePath_.back() != '\\' && nilFilePath_.back() != '/')
    nilFilePath_ += '\\';
  nilFilePath_ += "NIL_FILE";
  std::string dir = deltaDir;
  if (!dir.empty() && dir.back() != '\\' && dir.back() != '/') dir += '\\';

  items_.clear();
  for (const auto& file : spec.files) {
    auto delta = file.second.deltas.find(kNilSource);
    if (delta == file.second.deltas.end()) return false;
    InstallItem& item = items_[file.first];
    item = InstallItem();
    item.size = static_cast<uint64_t>(file.second.size);
    item.deltaPath = dir + delta->second.name;
    item.url = tessweb::FileUrlIn(baseUrl, delta->second.name);
    item.deltaSize = static_cast<uint64_t>(delta->second.size);
    item.targetPath = targetRoot + "\\" + file.first;
    item.hash = file.second.hash;
    Lock();
    downloadTotal_ += item.deltaSize;
    writeTotal_ += item.size;
    Unlock();
  }
  return true;
}

bool Installer::Apply() {
  {
    // The empty source of every "nil" delta; a missing one makes each
    // rebuild fail at SetStream below.
    tessar::sys::FileStream nil;
    nil.Open(nilFilePath_.c_str(), CREATE_ALWAYS, GENERIC_WRITE, FILE_SHARE_READ,
             FILE_ATTRIBUTE_NORMAL, 0);
  }
  // One engine for the whole list: its buffers, the XZ dictionary and the
  // open empty source serve every file (each patch starts its decoders
  // over). It lets NIL_FILE go when this function returns.
  xpatch::XPatch patch;
  for (const auto& entry : items_) {
    if (!ApplyItem(entry.second, &patch)) return false;
    Lock();
    currentWritten_ = 0;
    doneWritten_ += entry.second.size;
    Unlock();
    // Delivers a pending abort between files without a timer tick per file.
    tessar::sys::AlertableSleep(0);
  }
  return true;
}

bool Installer::ApplyItem(const InstallItem& item, xpatch::XPatch* patch) {
  using tessar::utils::FormatString;
  const bool checkHash = IsSha256Text(item.hash);
  uint64_t size = 0;
  std::string actual;
  {
    XOutFile out;
    if (!out.stream().Open(item.targetPath.c_str(), OPEN_ALWAYS, GENERIC_WRITE, FILE_SHARE_READ,
                           FILE_ATTRIBUTE_NORMAL, 0)) {
      InstallLogWarning(kApplySource, __LINE__,
                        "Repair path can't open or create !" + item.targetPath);
      return false;
    }
    // CreateFileW with OPEN_ALWAYS tells whether the file was there: a file
    // it created is empty, and the patch writes it from its first byte, so
    // only an older file needs cutting after the patch.
    const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
    XInFile in;
    if (!in.stream().Open(item.deltaPath.c_str(), OPEN_EXISTING, GENERIC_READ, FILE_SHARE_READ,
                          FILE_ATTRIBUTE_NORMAL, 0)) {
      InstallLogWarning(kApplySource, __LINE__,
                        "Delta File was downloaded. But it can't open !" + item.deltaPath);
      return false;
    }
    CheckedOut checked(&out, checkHash);
    if (!patch->SetStream(nilFilePath_.c_str(), &in, &checked)) {
      InstallLogWarning(kApplySource, __LINE__, "XPatch SetStream return false" + item.deltaPath);
      return false;
    }
    xpatch::XPatch::Params params;
    params.in = &in;
    params.out = &checked;
    params.sourcePath = nilFilePath_.c_str();
    params.callback = this;
    int result = patch->Patch(&params);
    if (result != 0) {
      InstallLogWarning(
          kApplySource, __LINE__,
          FormatString("XPatch patch failure. RESULT = %d ", result) + item.deltaPath);
      return false;
    }
    // The target was opened without truncation: an older, longer file must
    // not keep its tail behind the rebuilt content.
    if (existed && !out.Finish()) {
      InstallLogWarning(kApplySource, __LINE__,
                        "Repair path can't be cut to its size !" + item.targetPath);
      return false;
    }
    size = checked.written();
    if (checkHash && !checked.hasher().Finish(&actual)) actual.clear();
  }
  // The size is part of the package's word on the file too: a delta that
  // makes a file of another length did not make this file.
  if (size != item.size) {
    InstallLogWarning(
        kApplySource, __LINE__,
        FormatString("Rebuilt file is %I64u bytes, the package says %I64u ! ", size, item.size) +
            item.targetPath);
    return false;
  }
  if (checkHash && !SameHashText(actual, item.hash)) {
    InstallLogWarning(kApplySource, __LINE__,
                      "Rebuilt file does not match its SHA-256 ! " + item.targetPath);
    return false;
  }
  return true;
}

}  // namespace halcyte
