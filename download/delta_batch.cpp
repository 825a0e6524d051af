/*
 * Runs several BlockDownloaders through one shared TransferGroup and BufferBudget, one per slot.
 * Add fills the first free slot. Step drives the group once, steps each busy downloader, reports
 * and frees those that ended, and decides whether the step was idle. Close ends every busy one and
 * keeps the downloaders for reuse.
 */
#include "download/delta_batch.h"

namespace tessweb {

DeltaBatch::DeltaBatch() { budget_.limit = kBufferBytes; }

DeltaBatch::~DeltaBatch() { Close(); }

bool DeltaBatch::Add(const File& file, size_t tag) {
  for (Slot& slot : slots_) {
    if (slot.busy) continue;
    if (!slot.downloader) {
      // Kept across files, so each slot's connections are reused.
      slot.downloader.reset(new BlockDownloader());
      slot.downloader->group = &group_;
      slot.downloader->budget = &budget_;
    }
    BlockDownloader& d = *slot.downloader;
    d.url = file.url;
    d.path = file.path;
    d.size = file.size;
    d.fresh_folder = file.fresh_folder;
    d.temp_folder = file.temp_folder;
    slot.tag = tag;
    slot.busy = true;
    ++inFlight_;
    return true;
  }
  return false;
}

void DeltaBatch::Step(std::vector<Ended>* ended) {
  idle_ = false;
  if (inFlight_ == 0) return;
  // A multi handle that cannot step fails every download in flight, as a
  // request that cannot be made fails a lone one.
  bool stepped = group_.Open() && group_.Perform();
  bool idle = true;
  for (Slot& slot : slots_) {
    if (!slot.busy) continue;
    int r = stepped ? slot.downloader->Step() : BlockDownloader::kRequestFailed;
    if (r == BlockDownloader::kContinue) {
      // The step is idle only when every continuing download was idle and none ended.
      idle = idle && slot.downloader->LastStepIdle();
      continue;
    }
    ended->push_back(Ended{slot.tag, r});
    slot.downloader->Close();
    slot.busy = false;
    --inFlight_;
    idle = false;
  }
  // Sockets that turned ready within the 5 ms wait also count as activity, so the caller does not
  // sleep past them.
  if (inFlight_ > 0 && group_.Wait(5) > 0) idle = false;
  idle_ = idle && inFlight_ > 0;
}

uint64_t DeltaBatch::GetProgress() const {
  uint64_t bytes = 0;
  for (const Slot& slot : slots_) {
    if (slot.busy) bytes += slot.downloader->GetProgress();
  }
  return bytes;
}

void DeltaBatch::Close() {
  for (Slot& slot : slots_) {
    if (slot.busy) slot.downloader->Close();
    slot.busy = false;
  }
  inFlight_ = 0;
  idle_ = false;
}

}  // namespace tessweb
