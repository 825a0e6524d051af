#include "installer/installer.h"

#include "download/package_server.h"
#include "installer/file_check.h"
#include "installer/install_log.h"
#include "patch/x_file.h"
#include "platform/sys/alertable.h"
#include "installer/folder_path.h"
#include "platform/sys/file_ops.h"
#include "platform/sys/file_stream.h"
#include "platform/sys/path.h"
#include "platform/sys/system_info.h"
#include "platform/utils/text.h"

namespace halcyte {

namespace {

constexpr char kApplySource[] = "installer\\installer";
constexpr char kNilSource[] = "nil";
// In the working folder: checked copies of installed files (whole files and
// delta sources), one per item, named after the item's place in the list.
constexpr char kCopiesName[] = "installed";
// In the working folder: the rebuild threads' working files. Under Wine a
// new name costs a read of its whole folder, and the working folder holds
// every delta; a folder of their own keeps that read short.
constexpr char kRebuildFolderName[] = "rebuilding";

// The target as the patch engine writes it, counted and hashed on the way:
// the engine writes every byte once, in order, from the start of a new
// file, so the count and the digest are those of the file, without reading
// it back. A file that grows past its listed size is stopped right there:
// not one byte beyond it is written, and the count tells size + 1.
class CheckedOut : public xpatch::XOutStream {
 public:
  CheckedOut(XOutFile* file, bool hash, uint64_t limit) : file_(file), hash_(hash), limit_(limit) {}
  bool Write(const void* data, uint32_t length) override {
    if (length > limit_ - written_) {
      written_ = limit_ + 1;
      overflowed_ = true;
      return false;
    }
    if (!file_->Write(data, length)) return false;
    written_ += length;
    if (hash_) hasher_.Update(data, length);
    return true;
  }
  uint64_t written() const { return written_; }
  bool overflowed() const { return overflowed_; }
  Sha256Hasher& hasher() { return hasher_; }

 private:
  XOutFile* file_;
  bool hash_;
  uint64_t limit_;
  uint64_t written_ = 0;
  bool overflowed_ = false;
  Sha256Hasher hasher_;
};

// The components of a file key ("data/readme.txt"), both separators.
std::vector<std::string> KeyParts(const std::string& key) {
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= key.size()) {
    size_t end = key.find_first_of("/\\", i);
    if (end == std::string::npos) end = key.size();
    parts.push_back(key.substr(i, end - i));
    i = end + 1;
  }
  return parts;
}

// Two folder paths that name the same folder as text (case-insensitive,
// either separator, no trailing separator).
bool SameFolderText(const std::string& a, const std::string& b) {
  auto norm = [](const std::string& p) {
    std::wstring w = tessar::utils::Utf8ToWide(p);
    for (wchar_t& c : w) {
      if (c == L'/') c = L'\\';
    }
    while (w.size() > 3 && w.back() == L'\\') w.pop_back();
    return w;
  };
  std::wstring x = norm(a), y = norm(b);
  return !x.empty() && x.size() == y.size() &&
         CompareStringOrdinal(x.c_str(), static_cast<int>(x.size()), y.c_str(),
                              static_cast<int>(y.size()), TRUE) == CSTR_EQUAL;
}

std::string FolderRefusal(int result) {
  switch (result) {
    case tessar::sys::kFolderLink:
      return "a link or below one";
    case tessar::sys::kFolderForeignOwner:
      return "owned by another user";
    case tessar::sys::kFolderNotAFolder:
      return "a file";
    default:
      return "cannot be made";
  }
}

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
  if (!worker_.HasThread()) {
    // Only an owner that rebuilds on its own thread (tests, tools) gets here
    // with a pool.
    EndRebuild();
    return;
  }
  worker_.Abort();
  // A worker that was never resumed cannot run the abort routine while it
  // sleeps. Terminating such a thread crashes the whole process under Wine
  // (its start-up never ran); letting it start instead runs the queued abort
  // before the procedure is entered, which ends the thread at once. The
  // cancel flag keeps the pipeline from running should it get that far.
  if (!worker_.WasResumed()) worker_.Resume();
  worker_.Join();
  EndRebuild();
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
  // Whatever ends a pass (its last step, a failed step, an abort of the
  // worker unwinding through here) ends the rebuild threads it started
  // before it goes on: they use this pass's work list.
  struct PassEnd {
    Installer* self;
    ~PassEnd() {
      self->EndRebuild();
      self->rebuildRefused_ = false;
    }
  };
  try {
    for (;;) {
      ResetCounters();
      const StepTable table = Steps();
      bool done = true;
      {
        PassEnd passEnd{this};
        for (int i = 0; i < table.count; ++i) {
          SetStage(table.steps[i].stage);
          if (!(this->*table.steps[i].run)()) {
            done = false;
            break;
          }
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
                        const PackageSpec& spec, const std::string& deltaDir,
                        const std::string& installedRoot, const std::string& stagingRoot) {
  nilFilePath_ = deltaDir;
  if (!nilFilePath_.empty() && nilFilePath_.back() != '\\' && nilFilePath_.back() != '/')
    nilFilePath_ += '\\';
  nilFilePath_ += "NIL_FILE";
  std::string dir = deltaDir;
  if (!dir.empty() && dir.back() != '\\' && dir.back() != '/') dir += '\\';
  finalRoot_ = targetRoot;
  targetRoot_ = stagingRoot.empty() ? targetRoot : stagingRoot;

  items_.clear();
  // Copies of an earlier pass are made again: the installed files may have
  // changed since.
  bool reuse = !installedRoot.empty() && !workDir_.empty();
  // A delta named like the copies' folder would have to lie where it is.
  for (const auto& file : spec.files) {
    for (const auto& delta : file.second.deltas) {
      if (_stricmp(delta.second.name.c_str(), kCopiesName) == 0) reuse = false;
    }
  }
  if (!workDir_.empty()) tessar::sys::RemoveTree(workDir_ + "\\" + kCopiesName);
  tessar::sys::HeldFolder installed;
  // An installed folder that cannot be held (gone, a link) has no copy to
  // offer any file: looked at once, not once per file.
  if (reuse && installed.Open(installedRoot, false) != tessar::sys::kFolderOk) reuse = false;
  reuseRefused_.clear();
  size_t index = 0;
  for (const auto& file : spec.files) {
    auto delta = file.second.deltas.find(kNilSource);
    if (delta == file.second.deltas.end()) return false;
    InstallItem& item = items_[file.first];
    item = InstallItem();
    item.size = static_cast<uint64_t>(file.second.size);
    item.deltaPath = dir + delta->second.name;
    item.url = tessweb::FileUrlIn(baseUrl, delta->second.name);
    item.deltaSize = static_cast<uint64_t>(delta->second.size);
    item.targetPath = targetRoot_ + "\\" + file.first;
    item.hash = file.second.hash;
    if (reuse && !cancelRequested()) {
      ReuseInstalled(file.first, file.second, dir, baseUrl, installedRoot, index, &installed, &item);
      // Reading installed files takes a while: a pending abort ends it here.
      tessar::sys::AlertableSleep(0);
    }
    ++index;
    Lock();
    if (!item.url.empty()) downloadTotal_ += item.deltaSize;
    writeTotal_ += item.size;
    Unlock();
  }
  return true;
}

void Installer::ReuseInstalled(const std::string& key, const FileEntry& file,
                               const std::string& deltaDir, const std::string& baseUrl,
                               const std::string& installedRoot, size_t index,
                               tessar::sys::HeldFolder* installed, InstallItem* item) {
  if (!IsSha256Text(file.hash)) return;
  // The key's folders, each a plain name (no "..", no drive, no stream).
  std::vector<std::string> parts = KeyParts(key);
  std::string folder = installedRoot;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (!IsPlainName(tessar::utils::Utf8ToWide(parts[i]))) return;
    if (i + 1 < parts.size()) folder += "\\" + parts[i];
  }
  // Every folder from the drive down is held and none may be a link; the
  // file is opened as itself, never through a link.
  // The files of one folder follow each other in the list: a folder that
  // was refused is not opened again for each of them.
  if (folder == reuseRefused_) return;
  if (installed->Open(folder, false) != tessar::sys::kFolderOk) {
    reuseRefused_ = folder;
    return;
  }
  tessar::sys::ScopedFileHandle copy = tessar::sys::OpenExistingIn(
      *installed, parts.back(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE);
  if (!copy || !tessar::sys::OpenedAs(copy.get(), installed->Child(parts.back()))) return;
  uint64_t size = 0;
  std::string hash;
  // A first look without copying: only a copy with a content the package
  // knows is worth a place in the working folder.
  if (!Sha256OfHandle(copy.get(), nullptr, &size, &hash, &cancelRequested_)) return;
  const bool whole = size == item->size && SameHashText(hash, file.hash);
  const DeltaEntry* source = nullptr;
  if (!whole) {
    for (const auto& delta : file.deltas) {
      if (delta.first != kNilSource && IsSha256Text(delta.first) &&
          SameHashText(delta.first, hash)) {
        source = &delta.second;
        break;
      }
    }
    if (source == nullptr) return;
  }
  if (whole && SameFolderText(finalRoot_, installedRoot)) {
    // The installed copy is the target itself and already right.
    item->inPlace = true;
    item->url.clear();
    item->deltaPath.clear();
    item->deltaSize = 0;
    return;
  }
  // The copy is written into the working folder and hashed from the very
  // bytes written: a copy that changed since the first look is not used.
  const std::string copies = workDir_ + "\\" + kCopiesName;
  const std::string copyPath = copies + "\\" + std::to_string(index);
  if (!tessar::sys::CreateDirs(copies)) return;
  std::string written;
  uint64_t copied = 0;
  bool same = false;
  {
    tessar::sys::ScopedFileHandle out(
        CreateFileW(tessar::utils::Utf8ToWide(copyPath).c_str(), GENERIC_WRITE, 0, nullptr,
                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    same = out && Sha256OfHandle(copy.get(), out.get(), &copied, &written, &cancelRequested_) &&
           copied == size &&
           SameHashText(written, hash);
  }
  if (!same) {
    tessar::sys::RemovePath(copyPath);
    return;
  }
  if (whole) {
    item->copyPath = copyPath;
    item->url.clear();
    item->deltaPath.clear();
    item->deltaSize = 0;
    return;
  }
  item->sourcePath = copyPath;
  item->deltaPath = deltaDir + source->name;
  item->url = tessweb::FileUrlIn(baseUrl, source->name);
  item->deltaSize = static_cast<uint64_t>(source->size);
}

bool Installer::OpenWorkFolder(const char* name) {
  std::string base = tessar::sys::GetCommonAppDataDir();
  return OpenWorkFolder(base.empty() ? std::string() : base + "\\TollivoManager\\work", name);
}

bool Installer::OpenWorkFolder(const std::string& root, const char* name) {
  int r = root.empty() ? tessar::sys::kFolderFailed : tessar::sys::OpenAdminFolder(root, &work_);
  if (r == tessar::sys::kFolderOk) r = work_.Enter(name);
  if (r != tessar::sys::kFolderOk) {
    std::string where = work_.refused().empty() ? root : work_.refused();
    work_.Close();
    workDir_.clear();
    InstallLogWarning(LogSource(), __LINE__,
                      "Working folder refused (" + FolderRefusal(r) + "): " + where);
    return false;
  }
  workDir_ = work_.path();
  return true;
}

bool Installer::BeginRebuild(uint64_t budget, bool alone) {
  if (pool_) {
    pool_->SetBudget(budget, alone);
    return true;
  }
  if (rebuildRefused_) return false;
  {
    // The empty source of every "nil" delta, made new and never followed
    // through a link: an existing one stays as it is (a source the nil
    // deltas never read from). A missing one makes each rebuild fail at
    // SetStream.
    std::wstring nil = tessar::utils::Utf8ToWide(nilFilePath_);
    tessar::sys::ScopedFileHandle created(
        CreateFileW(nil.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  }
  // The target root is held for the whole rebuild: a link in its place is
  // removed as a link and the folder made anew; nothing else can take its
  // place while it is held.
  int r = rebuildRoot_.Open(tessar::sys::DirectoryOf(targetRoot_), true);
  if (r != tessar::sys::kFolderOk) {
    InstallLogWarning(kApplySource, __LINE__,
                      "Folder refused (" + FolderRefusal(r) + "): " + rebuildRoot_.refused());
    rebuildRoot_.Close();
    rebuildRefused_ = true;
    return false;
  }
  r = rebuildRoot_.Enter(tessar::sys::FileNameOf(targetRoot_));
  if (r != tessar::sys::kFolderOk) {
    InstallLogWarning(kApplySource, __LINE__,
                      (r == tessar::sys::kFolderLink
                           ? std::string("Folder is a link and cannot be removed as a link: ")
                           : "Folder refused (" + FolderRefusal(r) + "): ") +
                          rebuildRoot_.refused());
    rebuildRoot_.Close();
    rebuildRefused_ = true;
    return false;
  }
  // The working files go into a folder of their own, unless a delta (which
  // lies in the working folder) has its name or it cannot be made.
  rebuildSub_.clear();
  bool named = false;
  for (const auto& entry : items_) {
    const std::string& delta = entry.second.deltaPath;
    if (!delta.empty() &&
        _stricmp(tessar::sys::FileNameOf(delta).c_str(), kRebuildFolderName) == 0) {
      named = true;
    }
  }
  const std::string rebuildDir = workDir_ + "\\" + kRebuildFolderName;
  if (!workDir_.empty() && !named && tessar::sys::CreateDirs(rebuildDir) &&
      !tessar::sys::IsLinkEntry(rebuildDir)) {
    rebuildSub_ = std::string(kRebuildFolderName) + "\\";
  }
  // Each thread keeps one engine for the files it rebuilds: its buffers,
  // the XZ dictionary and the open empty source serve file after file
  // (each patch starts its decoders over), as long as memory allows.
  std::unique_ptr<RebuildPool> pool(
      new RebuildPool(&poolOwner_, rebuildSub_.empty() ? workDir_ : rebuildDir));
  pool->SetBudget(budget, alone);
  if (!pool->Start(rebuildThreads_ > 0 ? rebuildThreads_ : RebuildPool::DefaultThreads())) {
    InstallLogWarning(kApplySource, __LINE__, "Rebuild threads can't be started !");
    rebuildRoot_.Close();
    rebuildRefused_ = true;
    return false;
  }
  pool_ = std::move(pool);
  submitted_.clear();
  return true;
}

void Installer::SubmitRebuild(const InstallItem& item) {
  if (!pool_ || !submitted_.insert(&item).second) return;
  pool_->Submit(&item);
}

bool Installer::RebuildFailed() const { return rebuildRefused_ || (pool_ && pool_->failed()); }

void Installer::EndRebuild() {
  // Stops and joins the threads; they let NIL_FILE and their folders go.
  pool_.reset();
  submitted_.clear();
  rebuildRoot_.Close();
  // Empty once the threads removed their files.
  if (!rebuildSub_.empty()) tessar::sys::RemovePath(workDir_ + "\\" + kRebuildFolderName);
  rebuildSub_.clear();
}

bool Installer::Apply() {
  if (!BeginRebuild(RebuildPool::FullBudget(), true)) {
    rebuildRefused_ = false;
    return false;
  }
  for (const auto& entry : items_) SubmitRebuild(entry.second);
  bool ok = pool_->Finish();
  EndRebuild();
  // Copies of installed files a failure left unused.
  if (!workDir_.empty()) tessar::sys::RemoveTree(workDir_ + "\\" + kCopiesName);
  return ok;
}

bool Installer::PoolOwner::RebuildItem(const InstallItem& item, RebuildSlot* slot) {
  return installer_->ApplyItem(item, slot->patch(), slot->folder(), slot->workName(), slot);
}

void Installer::PoolOwner::Written(int64_t change, uint64_t done) {
  installer_->Lock();
  installer_->currentWritten_ += static_cast<uint64_t>(change);
  installer_->doneWritten_ += done;
  installer_->Unlock();
}

bool Installer::EnterItemFolder(const InstallItem& item, tessar::sys::HeldFolder* folder) {
  std::vector<std::string> parts = KeyParts(item.targetPath.substr(targetRoot_.size() + 1));
  std::string wanted = targetRoot_;
  for (size_t i = 0; i + 1 < parts.size(); ++i) wanted += "\\" + parts[i];
  if (folder->is_open() && folder->path() == wanted) return true;
  for (const std::string& part : parts) {
    if (!IsPlainName(tessar::utils::Utf8ToWide(part))) {
      InstallLogWarning(kApplySource, __LINE__, "Repair path is not a plain name !" + item.targetPath);
      return false;
    }
  }
  int r = folder->Open(targetRoot_, false);
  for (size_t i = 0; r == tessar::sys::kFolderOk && i + 1 < parts.size(); ++i) {
    r = folder->Enter(parts[i]);
  }
  if (r != tessar::sys::kFolderOk) {
    InstallLogWarning(kApplySource, __LINE__,
                      "Folder refused (" + FolderRefusal(r) + "): " + folder->refused());
    folder->Close();
    return false;
  }
  return true;
}

bool Installer::ApplyItem(const InstallItem& item, xpatch::XPatch* patch,
                          tessar::sys::HeldFolder* folder, const std::string& workName,
                          xpatch::XPatch::Callback* progress) {
  using tessar::utils::FormatString;
  if (item.inPlace) return true;
  if (!item.copyPath.empty()) {
    // A copy in the working folder, hashed from the bytes written to it
    // when it was made (Prepare): only its length is looked at again.
    tessar::sys::ScopedFileHandle copy(
        CreateFileW(tessar::utils::Utf8ToWide(item.copyPath).c_str(), GENERIC_READ | DELETE,
                    FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    LARGE_INTEGER length = {};
    if (!copy || !GetFileSizeEx(copy.get(), &length) ||
        static_cast<uint64_t>(length.QuadPart) != item.size) {
      InstallLogWarning(kApplySource, __LINE__,
                        "Copy of the installed file can't open or is not its size ! " +
                            item.copyPath);
      return false;
    }
    return PlaceItem(item, copy.get(),
                     std::string(kCopiesName) + "\\" + tessar::sys::FileNameOf(item.copyPath),
                     folder);
  }
  const bool checkHash = IsSha256Text(item.hash);
  const std::string work = workDir_ + "\\" + rebuildSub_ + workName;
  const std::string& source = item.sourcePath.empty() ? nilFilePath_ : item.sourcePath;
  // Written where only administrators can write, and moved into the
  // target folder only once it is known to be the package's file.
  XOutFile out;
  if (workDir_.empty() ||
      !out.stream().Open(work.c_str(), CREATE_ALWAYS, GENERIC_READ | GENERIC_WRITE | DELETE,
                         FILE_SHARE_READ, FILE_ATTRIBUTE_NORMAL, 0)) {
    InstallLogWarning(kApplySource, __LINE__, "Repair path can't open or create !" + work);
    return false;
  }
  XInFile in;
  if (!in.stream().Open(item.deltaPath.c_str(), OPEN_EXISTING, GENERIC_READ, FILE_SHARE_READ,
                        FILE_ATTRIBUTE_NORMAL, 0)) {
    InstallLogWarning(kApplySource, __LINE__,
                      "Delta File was downloaded. But it can't open !" + item.deltaPath);
    return false;
  }
  CheckedOut checked(&out, checkHash, item.size);
  if (!patch->SetStream(source.c_str(), &in, &checked)) {
    InstallLogWarning(kApplySource, __LINE__, "XPatch SetStream return false" + item.deltaPath);
    return false;
  }
  xpatch::XPatch::Params params;
  params.in = &in;
  params.out = &checked;
  params.sourcePath = source.c_str();
  params.callback = progress;
  int result = patch->Patch(&params);
  if (!item.sourcePath.empty()) {
    // The engine holds its source open for the next patch: this one serves
    // only this file, so it is let go and the copy removed.
    patch->Release();
    tessar::sys::RemovePath(item.sourcePath);
  }
  if (checked.overflowed()) {
    InstallLogWarning(
        kApplySource, __LINE__,
        FormatString("Rebuilt file passes its listed size of %I64u bytes, stopped at %I64u ! ",
                     item.size, checked.written()) +
            item.targetPath);
    return false;
  }
  // Stopped because another file failed or the pass ended: that one says why.
  if (result == xpatch::XPatch::kCancelled && !cancelRequested()) return false;
  if (result != 0) {
    InstallLogWarning(kApplySource, __LINE__,
                      FormatString("XPatch patch failure. RESULT = %d ", result) + item.deltaPath);
    return false;
  }
  // The size is part of the package's word on the file too: a delta that
  // makes a file of another length did not make this file.
  if (checked.written() != item.size) {
    InstallLogWarning(kApplySource, __LINE__,
                      FormatString("Rebuilt file is %I64u bytes, the package says %I64u ! ",
                                   checked.written(), item.size) +
                          item.targetPath);
    return false;
  }
  std::string actual;
  if (checkHash && (!checked.hasher().Finish(&actual) || !SameHashText(actual, item.hash))) {
    InstallLogWarning(kApplySource, __LINE__,
                      "Rebuilt file does not match its SHA-256 ! " + item.targetPath);
    return false;
  }
  return PlaceItem(item, out.stream().GetHandle(), rebuildSub_ + workName, folder);
}

bool Installer::PlaceItem(const InstallItem& item, HANDLE file, const std::string& workName,
                          tessar::sys::HeldFolder* folder) {
  if (!EnterItemFolder(item, folder)) return false;
  const std::string name = tessar::sys::FileNameOf(item.targetPath);
  bool placed = tessar::sys::MoveOpenFileInto(file, *folder, name);
  if (!placed && GetLastError() == ERROR_NOT_SAME_DEVICE) {
    // Another volume: copied, read through a handle of its own (the
    // stream's handle is for overlapped requests only).
    tessar::sys::ScopedFileHandle copy = tessar::sys::OpenExistingIn(
        work_, workName, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    placed = copy && tessar::sys::CopyInto(copy.get(), *folder, name);
  }
  if (!placed) {
    InstallLogWarning(kApplySource, __LINE__,
                      "Rebuilt file can't be moved into place ! " + item.targetPath);
  }
  return placed;
}

}  // namespace halcyte
