// DeltaBatch: up to kMaxInFlight block downloads at once, one connection
// each (two for a file of several blocks while the buffers allow), all in
// one libcurl multi handle and stepped together on the caller's thread.
//
// Calling order: Add() files while HasRoom(), Step() (which appends the
// files that ended to its list), read GetProgress() and wait alertably
// between steps (at least a millisecond after a step for which
// LastStepIdle() is true); Close() ends every download still in flight.
// Each Step() is one non-blocking step of every transfer plus one socket
// wait of at most 5 ms across all of them. Starts no threads, takes no locks.
//
// Every file keeps its own target, index, block order and resume, exactly
// as a lone BlockDownloader: Close() leaves each unfinished target and index
// as its last completed block left them.
#ifndef TESSWEB_DELTA_BATCH_H_
#define TESSWEB_DELTA_BATCH_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "download/block_downloader.h"
#include "download/block_index.h"
#include "download/transfer_group.h"

namespace tessweb {

class DeltaBatch {
 public:
  // Files downloaded at once: enough to hide a wide-area round trip behind
  // the others' transfers, few enough for one server's connection limits.
  static constexpr int kMaxInFlight = 6;
  // A multi-block delta holds two connections; none may be dropped idle.
  static_assert(TransferGroup::kKeptConnections > kMaxInFlight + 1, "keep every connection");
  // Block buffers held at once across the batch: many small files fit, a
  // large one gets its second block, the memory stays a few blocks.
  static constexpr uint64_t kBufferBytes = 3 * kBlockSize;

  struct File {
    std::string url;
    std::string path;
    uint64_t size = BlockDownloader::kUnknownSize;
    bool fresh_folder = false;
    std::string temp_folder;
  };
  // A download that ended in a step: the caller's tag and Step's result
  // (BlockDownloader::kComplete or one of its failure codes).
  struct Ended {
    size_t tag;
    int result;
  };

  DeltaBatch();
  ~DeltaBatch();
  DeltaBatch(const DeltaBatch&) = delete;
  DeltaBatch& operator=(const DeltaBatch&) = delete;

  bool HasRoom() const { return inFlight_ < kMaxInFlight; }
  int in_flight() const { return inFlight_; }
  // Starts `file` (its first step comes with the next Step); false when the
  // batch is full.
  bool Add(const File& file, size_t tag);
  // One step of every download in flight; appends those that ended, in the
  // order of their slots.
  void Step(std::vector<Ended>* ended);
  // Bytes of the downloads in flight (each capped at its size).
  uint64_t GetProgress() const;
  bool LastStepIdle() const { return idle_; }
  // Ends every download in flight; completed blocks stay on disk.
  void Close();

 private:
  struct Slot {
    std::unique_ptr<BlockDownloader> downloader;
    size_t tag = 0;
    bool busy = false;
  };

  // Declared before the slots: their transfers leave it when destroyed.
  TransferGroup group_;
  BufferBudget budget_;
  Slot slots_[kMaxInFlight];
  int inFlight_ = 0;
  bool idle_ = false;
};

}  // namespace tessweb

#endif  // TESSWEB_DELTA_BATCH_H_
