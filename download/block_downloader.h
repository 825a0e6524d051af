// BlockDownloader: resumable download of one large file in 4 MiB ranged
// blocks, as a polled state machine.
//
// Calling order: set url, path and size (kUnknownSize when not known), call
// Step() until it returns something other than 1 (reading GetProgress() and
// waiting alertably between calls, at least a millisecond after a step for
// which LastStepIdle() is true), then Close() before the next file. Each Step() does at most one
// non-blocking transfer step plus a socket wait of at most 5 ms. Runs entirely on the caller's
// thread; no locks.
//
// On failure the target and its index stay as the last completed block left
// them, so the next download of the same path resumes. Owns its connection
// (kept across downloads) and its block map.
//
// A file whose expected size is known and fits one block is fetched with its
// single ranged GET alone: the reply's Content-Range total answers the size
// question the probe would ask, and the block goes to a temporary file
// (beside the target, or in temp_folder) that is flushed once and then
// renamed over it. Such a target therefore never exists half written, and
// needs no index. A reply that cannot answer the size question (no usable
// total, a status other than 200 or 206) falls back to the probe, so such
// servers get the same answers as from the probe. As for any block, the
// status is not what decides: a 200 that carries exactly the requested range
// with its Content-Range is the block.
#ifndef TESSWEB_BLOCK_DOWNLOADER_H_
#define TESSWEB_BLOCK_DOWNLOADER_H_

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "download/block_connection.h"
#include "download/block_map.h"

namespace tessweb {

// Where a single-block download of `path` writes its temporary file: in
// `temp_folder` (ending in a separator) when one is given, else beside it.
// When that name would pass the path limit (a target near it), a short name
// made from the target's path in the same folder, then beside the target;
// empty when none fits, and the download then takes the probe and its
// blocks, which need no name but the target's and its index's.
std::string SingleBlockTempPath(const std::string& path, const std::string& temp_folder);

class BlockDownloader {
 public:
  static constexpr uint64_t kUnknownSize = UINT64_MAX;

  // Step() results.
  enum {
    kContinue = 1,
    kComplete = 0,
    kRequestFailed = -1,  // retries exhausted, a bad state or a probe status != 200
    kNoContentLength = -3,
    kSizeMismatch = -4,
    kCreateFailed = -5,   // target or index cannot be created
    kBlockMismatch = -6,  // a block reply cannot be matched or written
  };
  // States.
  enum { kNew = 0, kProbing = 1, kDownloading = 2, kSingleBlock = 3 };

  BlockDownloader() = default;
  BlockDownloader(const BlockDownloader&) = delete;
  BlockDownloader& operator=(const BlockDownloader&) = delete;

  int Step();
  // Complete blocks plus the bytes of the block in flight, at most size.
  uint64_t GetProgress() const;
  // Ends the current download; the connection stays for the next one.
  void Close();

  // Written by the caller before the first Step of a download. After the
  // probe, url is the final address after redirects.
  std::string url;
  std::string path;
  uint64_t size = kUnknownSize;
  // True when the caller emptied path's folder for this run: nothing an
  // earlier download left (a stale index) can lie beside the target.
  bool fresh_folder = false;
  // Where the temporary file of a single-block download is made (ending in a
  // separator, on the target's volume, made when missing); empty: beside the
  // target. Under Wine, creating a name looks through the whole folder
  // first, so a small folder of its own spares that read of a crowded one.
  std::string temp_folder;

  // True when the last Step only found its transfer running with no new
  // bytes and its socket wait ended with no socket ready: the caller sleeps
  // briefly then, so that a transfer whose socket wait returns at once cannot
  // turn the loop into a busy spin. A wait that ended on a ready socket (the
  // reply to a request just sent, typically) is not idle: the next step
  // reads it at once.
  bool LastStepIdle() const { return idle_; }

  int32_t state() const { return state_; }
  uint32_t retries() const { return retries_; }

 private:
  int StepProbe();
  int StepBlocks();
  int StepSingleBlock();
  // The answer to the single block's GET once it has ended.
  int SingleBlockReply(bool overflowed);
  int StoreSingleBlock(const char* data);
  // Back to the probe and the block requests after it.
  int ProbeInstead();
  // Restarts the current request after a failure while retries are left.
  int Retry(bool head);
  bool StartBlock(uint32_t i);

  uint32_t retries_ = 0;
  int32_t state_ = kNew;
  int32_t requested_ = -1;  // the block whose request is in flight
  bool idle_ = false;
  std::deque<uint32_t> pending_;
  BlockMap map_;
  std::unique_ptr<BlockConnection> connection_;
};

}  // namespace tessweb

#endif  // TESSWEB_BLOCK_DOWNLOADER_H_
