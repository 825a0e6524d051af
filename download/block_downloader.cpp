#include "download/block_downloader.h"

#include <cinttypes>
#include <cstdio>

#include "download/block_index.h"

namespace tessweb {

BlockConnection& BlockDownloader::Connection(int k) {
  if (!connections_[k]) {
    connections_[k].reset(new BlockConnection());
    connections_[k]->Open();
    connections_[k]->UseGroup(ActiveGroup());
  }
  return *connections_[k];
}

int BlockDownloader::Step() {
  idle_ = false;
  bool own = group == nullptr;
  if (own && state_ != kNew) {
    ownGroup_.Open();
    ownGroup_.Perform();
  }
  int r;
  switch (state_) {
    case kNew:
      if (url.empty() || path.empty()) return kRequestFailed;
      Connection(0);
      retries_[0] = retries_[1] = 0;
      state_ = (size != kUnknownSize && size > 0 && size <= kBlockSize &&
                !SingleBlockTempPath(path, temp_folder).empty())
                   ? kSingleBlock
                   : kProbing;
      return kContinue;
    case kProbing:
      r = StepProbe();
      break;
    case kSingleBlock:
      r = StepSingleBlock();
      break;
    case kDownloading:
      r = StepBlocks();
      break;
    default:
      return kRequestFailed;
  }
  // A wait that ended on a ready socket (the reply to a request just sent,
  // typically) is not idle: the next step reads it at once.
  if (own && r == kContinue && ownGroup_.Wait(5) > 0) idle_ = false;
  return r;
}

bool BlockDownloader::StartOn(int k, bool head) {
  BlockConnection& c = Connection(k);
  if (!c.Start(url.c_str(), head)) return false;
  uint32_t received = 0;
  c.Poll(&received);
  return true;
}

int BlockDownloader::Retry(int k, bool head) {
  if (retries_[k]++ > kRetryLimit) return kRequestFailed;
  // The request keeps its headers (and the block its limit), so the same
  // request is sent again.
  connections_[k]->Reset();
  StartOn(k, head);
  return kContinue;
}

bool BlockDownloader::Reserve(int k, uint64_t length) {
  if (length <= reserved_[k]) return true;
  uint64_t more = length - reserved_[k];
  if (budget) {
    // The second connection leaves room for another download's block, so
    // that it never keeps a file of the batch from its first request.
    uint64_t keep = k == 0 ? 0 : kBlockSize;
    if (budget->used + more + keep > budget->limit) return false;
    budget->used += more;
  }
  reserved_[k] = length;
  return true;
}

void BlockDownloader::ReleaseBuffer(int k) {
  if (connections_[k]) connections_[k]->block().Release();
  if (budget) budget->used -= reserved_[k] < budget->used ? reserved_[k] : budget->used;
  reserved_[k] = 0;
}

int BlockDownloader::StepProbe() {
  uint32_t received = 0;
  BlockConnection& c = Connection(0);
  switch (c.Poll(&received)) {
    case BlockConnection::kIdle:
      c.request().RemoveHeader("Range");
      c.block().SetLimit(0);
      StartOn(0, true);
      return kContinue;
    case BlockConnection::kPollRunning:
      idle_ = received == 0;
      return kContinue;
    case BlockConnection::kPollDone: {
      const Block& reply = c.block();
      if (reply.status != 200) return kRequestFailed;
      uint64_t length = reply.GetContentLength();
      if (size != kUnknownSize && length != size) return kSizeMismatch;
      if (!reply.HasHeader("Content-Length")) return kNoContentLength;
      size = length;
      if (!(map_.OpenExisting(path.c_str()) && map_.stored_size() == size) &&
          !map_.Create(path.c_str(), size)) {
        return kCreateFailed;
      }
      std::vector<uint32_t> missing = map_.MissingBlocks();
      pending_.assign(missing.begin(), missing.end());
      url = c.EffectiveUrl();
      c.Reset();
      retries_[0] = retries_[1] = 0;
      state_ = kDownloading;
      return kContinue;
    }
    default:
      return Retry(0, true);
  }
}

bool BlockDownloader::StartBlock(int k, uint32_t i) {
  uint64_t offset = 0, length = 0;
  if (!map_.BlockRange(i, &offset, &length)) return false;
  BlockConnection& c = Connection(k);
  if (length != 0) {
    char range[64];
    std::snprintf(range, sizeof(range), "bytes=%" PRIu64 "-%" PRIu64, offset, offset + length - 1);
    c.request().SetHeader("Range", range);
  }
  c.block().SetLimit(length);
  requested_[k] = static_cast<int32_t>(i);
  return StartOn(k, false);
}

int BlockDownloader::StepBlocks() {
  if (map_.completed() == map_.blocks()) {
    ReleaseBuffer(1);
    if (!map_.index_path().empty()) map_.RemoveIndex();
    map_.Close();
    return kComplete;
  }
  bool running = false, arrived = false;
  for (int k = 0; k < kConnections; ++k) {
    int r = StepBlockConnection(k, &running, &arrived);
    if (r != kContinue) return r;
  }
  if (!running && pending_.empty() && map_.completed() != map_.blocks()) {
    // Every block missing at the probe is requested once and written or
    // failed: nothing left to ask for while blocks are missing is a bad
    // state, not a reason to poll again.
    return kRequestFailed;
  }
  idle_ = !arrived;
  return kContinue;
}

int BlockDownloader::StepBlockConnection(int k, bool* running, bool* arrived) {
  if (k > 0 && !connections_[k] && pending_.empty()) return kContinue;
  BlockConnection& c = Connection(k);
  uint32_t received = 0;
  switch (c.Poll(&received)) {
    case BlockConnection::kPollDone: {
      const Block& reply = c.block();
      uint64_t offset = 0, length = 0;
      reply.GetContentRange(&offset, &length);
      // Only the block that was asked for may be written: a reply naming
      // another block (a confused cache, a server bug) would overwrite that
      // one and leave the asked block missing with nothing left to request.
      int32_t i = map_.FindBlock(offset, length);
      if (i < 0 || i != requested_[k] ||
          !map_.WriteBlock(static_cast<uint32_t>(i), reply.data(), reply.size())) {
        return kBlockMismatch;
      }
      requested_[k] = -1;
      c.Reset();
      retries_[k] = 0;
      break;
    }
    case BlockConnection::kPollFailed:
      // A reply that outgrew its block is a server ignoring the range, not a
      // network failure: asking again would only repeat it.
      if (c.block().overflowed()) return kBlockMismatch;
      *running = true;
      return Retry(k, false);
    case BlockConnection::kIdle:
      break;
    default:
      *running = true;
      if (received) *arrived = true;
      return kContinue;
  }
  // Idle now: the next missing block, when there is one and room for it.
  if (pending_.empty()) {
    // Its buffer is of no further use to this file.
    if (k > 0) ReleaseBuffer(k);
    return kContinue;
  }
  uint64_t offset = 0, length = 0;
  if (!map_.BlockRange(pending_.front(), &offset, &length)) return kRequestFailed;
  // A shorter last block gives the rest of a whole block's room back, so a
  // reply the server holds does not keep other files waiting for buffers.
  if (reserved_[k] > length) ReleaseBuffer(k);
  if (!Reserve(k, length)) return kContinue;
  uint32_t i = pending_.front();
  pending_.pop_front();
  *running = true;
  return StartBlock(k, i) ? kContinue : kRequestFailed;
}

int BlockDownloader::StepSingleBlock() {
  BlockConnection& c = Connection(0);
  uint32_t received = 0;
  switch (c.Poll(&received)) {
    case BlockConnection::kIdle: {
      // Waits (idle) while the batch's buffers are all taken.
      if (!Reserve(0, size)) {
        idle_ = true;
        return kContinue;
      }
      char range[64];
      std::snprintf(range, sizeof(range), "bytes=0-%" PRIu64, size - 1);
      c.request().SetHeader("Range", range);
      c.block().SetLimit(size);
      return StartOn(0, false) ? kContinue : kRequestFailed;
    }
    case BlockConnection::kPollRunning:
      idle_ = received == 0;
      return kContinue;
    case BlockConnection::kPollDone:
      return SingleBlockReply(false);
    default:
      if (c.block().overflowed()) return SingleBlockReply(true);
      return Retry(0, false);
  }
}

int BlockDownloader::SingleBlockReply(bool overflowed) {
  const Block& reply = connections_[0]->block();
  // The Content-Range decides, as for every block; its total answers the
  // size question the probe would ask. Without one (a server that ignores
  // ranges answers 200 with the whole file) the probe and its block request
  // give the answer, so such servers meet the same rules.
  uint64_t total = 0;
  if ((reply.status != 200 && reply.status != 206) || !reply.GetContentRangeTotal(&total)) {
    return ProbeInstead();
  }
  if (total != size) return kSizeMismatch;
  uint64_t offset = 0, length = 0;
  reply.GetContentRange(&offset, &length);
  if (overflowed || offset != 0 || length != size || reply.size() != size) return kBlockMismatch;
  return StoreSingleBlock(reply.data());
}

namespace {

// 64-bit FNV-1a: a short, stable name for a target's temporary file.
uint64_t NameHash(const std::string& text) {
  uint64_t h = 14695981039346656037ULL;
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  return h;
}

}  // namespace

std::string SingleBlockTempPath(const std::string& path, const std::string& temp_folder) {
  size_t cut = path.find_last_of("/\\");
  std::string folder = cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
  std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
  char hashed[24];
  std::snprintf(hashed, sizeof(hashed), "%016" PRIx64, NameHash(path));
  const std::string candidates[] = {
      temp_folder.empty() ? path + kPartSuffix : temp_folder + name + kPartSuffix,
      (temp_folder.empty() ? folder : temp_folder) + hashed + kPartSuffix,
      path + kPartSuffix,
  };
  for (const std::string& c : candidates) {
    if (FitsPathLimit(c.c_str())) return c;
  }
  return std::string();
}

int BlockDownloader::StoreSingleBlock(const char* data) {
  const std::string temp = SingleBlockTempPath(path, temp_folder);
  {
    ScopedFileHandle file = CreateInFolder(temp.c_str());
    if (!file) return kCreateFailed;
    // The one flush of the block: the rename below must not publish a name
    // whose bytes are still on their way to the disk.
    bool written =
        WriteAt(file.get(), 0, data, static_cast<size_t>(size)) && ::FlushFileBuffers(file.get());
    if (!written) {
      file.reset();
      RemoveFile(temp.c_str());
      return kBlockMismatch;
    }
    if (!RenameOpenFile(file.get(), path.c_str())) {
      file.reset();
      RemoveFile(temp.c_str());
      return kCreateFailed;
    }
  }
  // An index left by an interrupted download of an earlier kind describes a
  // file that is gone now. Removed only after the rename: while it stays, the
  // target beside it is not taken as complete. In a folder the caller
  // emptied there is none, and looking for a missing name costs a read of
  // the whole folder under Wine.
  if (!fresh_folder) RemoveFile((path + kIndexSuffix).c_str());
  connections_[0]->Reset();
  retries_[0] = retries_[1] = 0;
  return kComplete;
}

int BlockDownloader::ProbeInstead() {
  connections_[0]->Reset();
  retries_[0] = retries_[1] = 0;
  state_ = kProbing;
  return kContinue;
}

uint64_t BlockDownloader::GetProgress() const {
  if (state_ == kSingleBlock) {
    uint64_t bytes = connections_[0] ? connections_[0]->block().size() : 0;
    return bytes > size ? size : bytes;
  }
  uint64_t bytes = map_.DownloadedBytes();
  if (map_.completed() != map_.blocks()) {
    for (int k = 0; k < kConnections; ++k) {
      if (connections_[k] && requested_[k] >= 0) bytes += connections_[k]->block().size();
    }
  }
  return (size != kUnknownSize && bytes > size) ? size : bytes;
}

void BlockDownloader::Close() {
  for (int k = 0; k < kConnections; ++k) {
    if (connections_[k]) connections_[k]->Reset();
    // A batch's next file may be small: the budget gets the room back.
    ReleaseBuffer(k);
    requested_[k] = -1;
  }
  map_.Close();
  retries_[0] = retries_[1] = 0;
  url.clear();
  path.clear();
  size = kUnknownSize;
  fresh_folder = false;
  temp_folder.clear();
  state_ = kNew;
  pending_.clear();
  idle_ = false;
}

}  // namespace tessweb
