// Block geometry of the block cache and the on-disk block index format.
//
// The index is a 4096-byte little-endian record kept beside a partly
// downloaded file (target path + ".ts"):
//   0     4  magic "ST00"
//   4     4  zlib crc32, started with 0xFFFFFFFF, over bytes 8..4095
//   8     8  target size in bytes
//   16    8  target last-write time, Unix seconds, taken after the last block
//   1024  768 completion bitmap, block i = bit (i % 8) of byte 1024 + i / 8
// Everything else is zero. A fresh index has a zero checksum, so it is valid
// only once the first block has been marked.
//
// Pure logic (no Windows headers); also compiled natively for fuzzing.
// BlockIndex is a view: it does not own the 4096 bytes it points at.
#ifndef TESSWEB_BLOCK_INDEX_H_
#define TESSWEB_BLOCK_INDEX_H_

#include <cstdint>
#include <vector>

namespace tessweb {

constexpr uint64_t kBlockSize = 4194304;  // 4 MiB
constexpr uint32_t kMaxBlocks = 6144;
constexpr uint64_t kMaxFileSize = kBlockSize * kMaxBlocks;  // 24 GiB
constexpr uint32_t kIndexSize = 4096;
constexpr uint32_t kRetryLimit = 256;  // retried while the count read is <= this
constexpr char kIndexSuffix[] = ".ts";
// A single-block file is written under this suffix and renamed when flushed.
constexpr char kPartSuffix[] = ".part";

// ceil(size / 4 MiB), or 0 when that exceeds kMaxBlocks.
uint32_t BlockCount(uint64_t size);

// Range of block i of a file of `size` bytes; false when i is out of range.
bool BlockRangeOf(uint64_t size, uint32_t i, uint64_t* offset, uint64_t* length);

// The lowest block whose range is exactly (offset, length), or -1.
int32_t FindBlockOf(uint64_t size, uint64_t offset, uint64_t length);

class BlockIndex {
 public:
  explicit BlockIndex(uint8_t* data) : data_(data) {}

  // Writes the magic; the rest must already be zero.
  void Init();
  bool HasMagic() const;
  uint32_t StoredChecksum() const;
  uint32_t ComputeChecksum() const;
  // Magic and checksum both match.
  bool IsValid() const;
  void UpdateChecksum();

  uint64_t Size() const;
  void SetSize(uint64_t size);
  uint64_t Time() const;
  void SetTime(uint64_t unix_seconds);

  bool IsComplete(uint32_t block) const;
  void SetComplete(uint32_t block);
  // Set bits among blocks 0 .. blocks - 1.
  uint32_t CountComplete(uint32_t blocks) const;
  std::vector<uint32_t> MissingBlocks(uint32_t blocks) const;
  // Bytes covered by complete blocks for a file of Size() bytes.
  uint64_t DownloadedBytes(uint32_t blocks, uint32_t completed) const;

 private:
  uint8_t* data_;
};

}  // namespace tessweb

#endif  // TESSWEB_BLOCK_INDEX_H_
