/*
 * Ties a partly downloaded target to its memory-mapped block index so that blocks can be written,
 * recorded and resumed. OpenExisting and Create each end in Count, which derives blocks_ and
 * completed_ from the index. WriteBlock puts the data on disk before MarkBlock records it. Close
 * and RemoveIndex drop the view and zero both counters.
 */
#include "download/block_map.h"

#include "download/block_index.h"

namespace tessweb {

bool BlockMap::OpenExisting(const char* path) {
  Close();
  if (!path) return false;
  index_path_ = std::string(path) + kIndexSuffix;
  if (!FileExists(path)) return false;
  target_ = OpenFile(path, false);
  if (!target_) return false;

  uint64_t index_size = 0;
  if (FileExists(index_path_.c_str())) {
    ScopedFileHandle index_file = OpenFile(index_path_.c_str(), false);
    // A file of any size other than kIndexSize is never mapped, so the open fails below.
    if (index_file && GetFileSize64(index_file.get(), &index_size) && index_size == kIndexSize) {
      index_ = MapFile(index_file.get());
    }
  }
  if (!index_ || !BlockIndex(index_data()).IsValid()) {
    Close();
    return false;
  }

  uint64_t target_size = 0;
  BlockIndex index(index_data());
  // MarkBlock stores the target's time after every write, so a target changed since then no longer
  // matches and is not resumed.
  if (!GetFileSize64(target_.get(), &target_size) || index.Size() != target_size ||
      index.Time() != GetUnixTime(target_.get())) {
    Close();
    return false;
  }
  Count();
  return true;
}

bool BlockMap::Create(const char* path, uint64_t size) {
  if (size > kMaxFileSize || !path) return false;
  Close();
  index_path_ = std::string(path) + kIndexSuffix;

  target_ = OpenFile(path, true);
  if (!target_) return false;
  {
    ScopedFileHandle index_file = OpenFile(index_path_.c_str(), true);
    // SetFileSize pads the freshly emptied file with zeros, which Init needs; the mapped view
    // outlives this handle.
    if (index_file && SetFileSize(index_file.get(), kIndexSize)) index_ = MapFile(index_file.get());
  }
  if (!index_) {
    RemoveFile(index_path_.c_str());
    target_.reset();
    RemoveFile(path);
    return false;
  }
  BlockIndex(index_data()).Init();

  uint64_t actual = 0;
  if (!SetFileSize(target_.get(), size) || !GetFileSize64(target_.get(), &actual)) {
    Close();
    RemoveFile(path);
    RemoveFile(index_path_.c_str());
    return false;
  }
  BlockIndex(index_data()).SetSize(actual);
  Count();
  return true;
}

void BlockMap::Count() {
  uint64_t size = stored_size();
  blocks_ = BlockCount(size);
  completed_ = index_ ? BlockIndex(index_data()).CountComplete(blocks_) : 0;
}

uint64_t BlockMap::stored_size() const { return index_ ? BlockIndex(index_data()).Size() : 0; }

std::vector<uint32_t> BlockMap::MissingBlocks() const {
  if (!index_) return {};
  return BlockIndex(index_data()).MissingBlocks(blocks_);
}

bool BlockMap::BlockRange(uint32_t i, uint64_t* offset, uint64_t* length) const {
  if (!index_ || i >= blocks_) return false;
  return BlockRangeOf(stored_size(), i, offset, length);
}

int32_t BlockMap::FindBlock(uint64_t offset, uint64_t length) const {
  if (!index_) return -1;
  return FindBlockOf(stored_size(), offset, length);
}

bool BlockMap::WriteBlock(uint32_t i, const void* data, uint64_t length) {
  uint64_t offset = 0, expected = 0;
  // Only exactly the block's length is accepted: a 10 MiB file has blocks of 4, 4 and 2 MiB.
  if (!BlockRange(i, &offset, &expected) || length != expected) return false;
  bool written = WriteAt(target_.get(), offset, data, static_cast<size_t>(length));
  ::FlushFileBuffers(target_.get());
  TouchNow(target_.get());
  if (written) MarkBlock(i);
  return written;
}

void BlockMap::MarkBlock(uint32_t i) {
  BlockIndex index(index_data());
  // An already complete block returns early, so completed_ never counts a block twice.
  if (index.IsComplete(i)) return;
  index.SetComplete(i);
  index.SetTime(GetUnixTime(target_.get()));
  index.UpdateChecksum();
  ::FlushViewOfFile(index_.get(), kIndexSize);
  ++completed_;
}

uint64_t BlockMap::DownloadedBytes() const {
  if (!index_) return 0;
  return BlockIndex(index_data()).DownloadedBytes(blocks_, completed_);
}

void BlockMap::RemoveIndex() {
  // index_path_ survives Close, so RemoveIndex still deletes the file after it; clearing it here
  // makes a second call do nothing.
  if (index_path_.empty()) return;
  index_.reset();
  completed_ = 0;
  blocks_ = 0;
  RemoveFile(index_path_.c_str());
  index_path_.clear();
}

void BlockMap::Close() {
  index_.reset();
  target_.reset();
  completed_ = 0;
  blocks_ = 0;
}

}  // namespace tessweb
