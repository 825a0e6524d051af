#include "download/block_downloader.h"

#include <cinttypes>
#include <cstdio>

#include "download/block_index.h"

namespace tessweb {

int BlockDownloader::Step() {
  idle_ = false;
  switch (state_) {
    case kNew:
      if (url.empty() || path.empty()) return kRequestFailed;
      if (!connection_) connection_.reset(new BlockConnection());
      retries_ = 0;
      state_ = (size != kUnknownSize && size > 0 && size <= kBlockSize &&
                !SingleBlockTempPath(path, temp_folder).empty())
                   ? kSingleBlock
                   : kProbing;
      return kContinue;
    case kProbing:
      return StepProbe();
    case kSingleBlock:
      return StepSingleBlock();
    case kDownloading:
      return StepBlocks();
    default:
      return kRequestFailed;
  }
}

int BlockDownloader::Retry(bool head) {
  if (retries_++ > kRetryLimit) return kRequestFailed;
  // The request keeps its headers (and the block its limit), so the same
  // request is sent again.
  connection_->Reset();
  connection_->Start(url.c_str(), head);
  return kContinue;
}

int BlockDownloader::StepProbe() {
  uint32_t received = 0;
  BlockConnection& c = *connection_;
  switch (c.Poll(&received)) {
    case BlockConnection::kIdle:
      c.request().RemoveHeader("Range");
      c.block().SetLimit(0);
      c.Start(url.c_str(), true);
      return kContinue;
    case BlockConnection::kPollRunning:
      idle_ = received == 0 && !c.sockets_ready();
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
      retries_ = 0;
      state_ = kDownloading;
      return kContinue;
    }
    default:
      return Retry(true);
  }
}

bool BlockDownloader::StartBlock(uint32_t i) {
  uint64_t offset = 0, length = 0;
  if (!map_.BlockRange(i, &offset, &length)) return false;
  BlockConnection& c = *connection_;
  if (length != 0) {
    char range[64];
    std::snprintf(range, sizeof(range), "bytes=%" PRIu64 "-%" PRIu64, offset, offset + length - 1);
    c.request().SetHeader("Range", range);
  }
  c.block().SetLimit(length);
  requested_ = static_cast<int32_t>(i);
  return c.Start(url.c_str(), false);
}

int BlockDownloader::StepBlocks() {
  if (map_.completed() == map_.blocks()) {
    if (!map_.index_path().empty()) map_.RemoveIndex();
    map_.Close();
    return kComplete;
  }
  if (!connection_) return kRequestFailed;
  BlockConnection& c = *connection_;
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
      if (i < 0 || i != requested_ ||
          !map_.WriteBlock(static_cast<uint32_t>(i), reply.data(), reply.size())) {
        return kBlockMismatch;
      }
      requested_ = -1;
      c.Reset();
      retries_ = 0;
      return kContinue;
    }
    case BlockConnection::kPollFailed:
      // A reply that outgrew its block is a server ignoring the range, not a
      // network failure: asking again would only repeat it.
      if (c.block().overflowed()) return kBlockMismatch;
      return Retry(false);
    case BlockConnection::kIdle: {
      // Every block missing at the probe is requested once and written or
      // failed: nothing left to ask for while blocks are missing is a bad
      // state, not a reason to poll again.
      if (pending_.empty()) return kRequestFailed;
      uint32_t i = pending_.front();
      pending_.pop_front();
      return StartBlock(i) ? kContinue : kRequestFailed;
    }
    default:
      idle_ = received == 0 && !c.sockets_ready();
      return kContinue;
  }
}

int BlockDownloader::StepSingleBlock() {
  BlockConnection& c = *connection_;
  uint32_t received = 0;
  switch (c.Poll(&received)) {
    case BlockConnection::kIdle: {
      char range[64];
      std::snprintf(range, sizeof(range), "bytes=0-%" PRIu64, size - 1);
      c.request().SetHeader("Range", range);
      c.block().SetLimit(size);
      return c.Start(url.c_str(), false) ? kContinue : kRequestFailed;
    }
    case BlockConnection::kPollRunning:
      idle_ = received == 0 && !c.sockets_ready();
      return kContinue;
    case BlockConnection::kPollDone:
      return SingleBlockReply(false);
    default:
      if (c.block().overflowed()) return SingleBlockReply(true);
      return Retry(false);
  }
}

int BlockDownloader::SingleBlockReply(bool overflowed) {
  const Block& reply = connection_->block();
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
  connection_->Reset();
  retries_ = 0;
  return kComplete;
}

int BlockDownloader::ProbeInstead() {
  connection_->Reset();
  retries_ = 0;
  state_ = kProbing;
  return kContinue;
}

uint64_t BlockDownloader::GetProgress() const {
  if (state_ == kSingleBlock) {
    uint64_t bytes = connection_ ? connection_->block().size() : 0;
    return bytes > size ? size : bytes;
  }
  uint64_t bytes = map_.DownloadedBytes();
  if (map_.completed() != map_.blocks() && connection_) bytes += connection_->block().size();
  return (size != kUnknownSize && bytes > size) ? size : bytes;
}

void BlockDownloader::Close() {
  if (connection_) connection_->Reset();
  map_.Close();
  retries_ = 0;
  url.clear();
  path.clear();
  size = kUnknownSize;
  fresh_folder = false;
  temp_folder.clear();
  state_ = kNew;
  pending_.clear();
  requested_ = -1;
  idle_ = false;
}

}  // namespace tessweb
