// BlockDownloader: resumable download of one large file in 4 MiB ranged
// blocks, as a polled state machine.
//
// Calling order: set url, path and size (kUnknownSize when not known), call
// Step() until it returns something other than 1 (reading GetProgress() and
// waiting alertably between calls, at least a millisecond after a step for
// which LastStepIdle() is true), then Close() before the next file. Each Step() does at most one
// non-blocking transfer step plus a socket wait of at most 5 ms. Runs entirely on the caller's
// thread; no locks. Given a TransferGroup (group), the downloader's transfers
// join it and Step() neither steps them nor waits: the group's owner does
// that once for all its downloaders (DeltaBatch).
//
// A file of several blocks is fetched over two connections: while one
// block's reply is written and flushed, the next block's request is already
// out on the other, so the disk work does not leave the link idle for a
// round trip. Each block is still written whole, flushed, timed and only
// then marked, in the order its reply ends. The second connection's block
// buffer is taken only while the BufferBudget (when one is given) has room
// for it and one more block.
//
// On failure the target and its index stay as the last completed block left
// them, so the next download of the same path resumes. Owns its connections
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
#include "download/transfer_group.h"

namespace tessweb {

// The bytes of block buffers that the downloaders sharing it may hold at
// once. Used on one thread, by the downloaders of one batch.
struct BufferBudget {
  uint64_t limit = UINT64_MAX;
  uint64_t used = 0;
};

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
  // Not owned; both may stay null (the downloader then steps and waits on
  // its own transfers, and its buffers have no limit but their blocks).
  // Set before the first Step and kept while the downloader lives.
  TransferGroup* group = nullptr;
  BufferBudget* budget = nullptr;

  // True when the last Step only found its transfer running with no new
  // bytes and its socket wait ended with no socket ready: the caller sleeps
  // briefly then, so that a transfer whose socket wait returns at once cannot
  // turn the loop into a busy spin. A wait that ended on a ready socket (the
  // reply to a request just sent, typically) is not idle: the next step
  // reads it at once.
  bool LastStepIdle() const { return idle_; }

  int32_t state() const { return state_; }
  // Failures in a row of the request that failed most often.
  uint32_t retries() const { return retries_[0] > retries_[1] ? retries_[0] : retries_[1]; }

 private:
  int StepProbe();
  static constexpr int kConnections = 2;

  int StepBlocks();
  // One connection's step while blocks are downloaded; ORs into *running
  // and *arrived whether its transfer is running and brought bytes.
  int StepBlockConnection(int k, bool* running, bool* arrived);
  // Reserves room for a reply of `length` bytes on connection k; false when
  // the budget has none (the request then waits).
  bool Reserve(int k, uint64_t length);
  // Frees connection k's buffer and gives its room back.
  void ReleaseBuffer(int k);
  // The connection, made (and joined to the group) on first use.
  BlockConnection& Connection(int k);
  TransferGroup* ActiveGroup() { return group ? group : &ownGroup_; }
  int StepSingleBlock();
  // The answer to the single block's GET once it has ended.
  int SingleBlockReply(bool overflowed);
  int StoreSingleBlock(const char* data);
  // Back to the probe and the block requests after it.
  int ProbeInstead();
  // Restarts the current request after a failure while retries are left.
  int Retry(int k, bool head);
  bool StartBlock(int k, uint32_t i);
  // Starts connection k's request and attaches it at once, so that the next
  // step of the group sends it.
  bool StartOn(int k, bool head);

  // Failures in a row per connection: each counts its own request's, so
  // the other connection's blocks do not hide a request that keeps failing.
  uint32_t retries_[kConnections] = {0, 0};
  int32_t state_ = kNew;
  int32_t requested_[kConnections] = {-1, -1};  // the block whose request is in flight
  uint64_t reserved_[kConnections] = {0, 0};     // budget bytes each connection holds
  bool idle_ = false;
  std::deque<uint32_t> pending_;
  BlockMap map_;
  // Declared before the connections: they leave it when destroyed.
  TransferGroup ownGroup_;
  std::unique_ptr<BlockConnection> connections_[kConnections];
};

}  // namespace tessweb

#endif  // TESSWEB_BLOCK_DOWNLOADER_H_
