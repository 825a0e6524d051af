// BlockMap: the target file of a block download and its memory-mapped
// 4096-byte index (target path + ".ts", format in block_index.h).
//
// While open, the map owns the target handle (read-write, share read) and
// the index view; the index file's own handle is closed right after mapping.
// Durability is per block: WriteBlock writes and flushes the data, sets the
// target's time, and only then marks the block and flushes the index.
#ifndef TESSWEB_BLOCK_MAP_H_
#define TESSWEB_BLOCK_MAP_H_

#include <cstdint>
#include <string>
#include <vector>

#include "download/file_helpers.h"

namespace tessweb {

class BlockMap {
 public:
  BlockMap() = default;
  BlockMap(const BlockMap&) = delete;
  BlockMap& operator=(const BlockMap&) = delete;

  // Opens target and index for resuming: the index must be 4096 bytes, carry
  // magic and checksum, and store the target's size and last-write time.
  bool OpenExisting(const char* path);
  // Starts afresh: creates (or empties) the target, preallocated to `size`,
  // and a new index. Removes what it created when it fails.
  bool Create(const char* path, uint64_t size);

  std::vector<uint32_t> MissingBlocks() const;
  bool BlockRange(uint32_t i, uint64_t* offset, uint64_t* length) const;
  int32_t FindBlock(uint64_t offset, uint64_t length) const;
  // Writes block i (length must be the block's) and marks it.
  bool WriteBlock(uint32_t i, const void* data, uint64_t length);
  uint64_t DownloadedBytes() const;

  // Unmaps the index and removes its file (on completion).
  void RemoveIndex();
  void Close();

  bool is_open() const { return index_.is_valid(); }
  // Size stored in the index, 0 without index.
  uint64_t stored_size() const;
  uint32_t completed() const { return completed_; }
  uint32_t blocks() const { return blocks_; }
  const std::string& index_path() const { return index_path_; }

 private:
  void MarkBlock(uint32_t i);
  void Count();
  uint8_t* index_data() const { return static_cast<uint8_t*>(index_.get()); }

  ScopedFileHandle target_;
  ScopedView index_;
  std::string index_path_;
  uint32_t completed_ = 0;
  uint32_t blocks_ = 0;
};

}  // namespace tessweb

#endif  // TESSWEB_BLOCK_MAP_H_
