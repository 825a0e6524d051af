/*
 * Keeps a block download's completion record in a fixed-size little-endian buffer: magic at byte
 * 0, a CRC-32 at 4 covering byte 8 onward, the file size at 8, a time at 16, and from byte 1024
 * one bit per block. The free functions split a size into kBlockSize blocks, and MissingBlocks and
 * DownloadedBytes read the bitmap against that split. The setters must be followed by
 * UpdateChecksum for IsValid to hold.
 */
#include "download/block_index.h"

#include <zlib.h>

namespace tessweb {

namespace {

constexpr uint32_t kMagic = 0x30305453;  // "ST00" read little-endian
constexpr uint32_t kChecksumStart = 8;
constexpr uint32_t kBitmapOffset = 1024;

// The last byte is taken first, so bytes 01 02 read as 0x0201.
uint64_t ReadLe(const uint8_t* p, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

void WriteLe(uint8_t* p, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) {
    p[i] = static_cast<uint8_t>(v);
    v >>= 8;
  }
}

}  // namespace

uint32_t BlockCount(uint64_t size) {
  // Rounded up, so a 9 MiB file has 3 blocks; a count over kMaxBlocks gives 0, and BlockRangeOf
  // then finds no block.
  uint64_t blocks = (size + kBlockSize - 1) / kBlockSize;
  return blocks > kMaxBlocks ? 0 : static_cast<uint32_t>(blocks);
}

bool BlockRangeOf(uint64_t size, uint32_t i, uint64_t* offset, uint64_t* length) {
  uint32_t blocks = BlockCount(size);
  if (i >= blocks) return false;
  *offset = static_cast<uint64_t>(i) * kBlockSize;
  *length = kBlockSize;
  // Only the last block is short: in a 9 MiB file block 2 holds the final 1 MiB.
  if (i == blocks - 1 && size % kBlockSize != 0) *length = size % kBlockSize;
  return true;
}

int32_t FindBlockOf(uint64_t size, uint64_t offset, uint64_t length) {
  if (offset % kBlockSize != 0) return -1;
  uint64_t i = offset / kBlockSize;
  uint64_t o = 0, l = 0;
  if (i >= kMaxBlocks || !BlockRangeOf(size, static_cast<uint32_t>(i), &o, &l)) return -1;
  // The length must match too: 4 MiB at offset 4 MiB is block 1 of a 9 MiB file, while 2 MiB there
  // gives -1.
  return l == length ? static_cast<int32_t>(i) : -1;
}

void BlockIndex::Init() { WriteLe(data_, kMagic, 4); }

bool BlockIndex::HasMagic() const { return ReadLe(data_, 4) == kMagic; }

uint32_t BlockIndex::StoredChecksum() const { return static_cast<uint32_t>(ReadLe(data_ + 4, 4)); }

uint32_t BlockIndex::ComputeChecksum() const {
  return static_cast<uint32_t>(
      crc32(0xFFFFFFFFUL, data_ + kChecksumStart, kIndexSize - kChecksumStart));
}

bool BlockIndex::IsValid() const { return HasMagic() && StoredChecksum() == ComputeChecksum(); }

void BlockIndex::UpdateChecksum() { WriteLe(data_ + 4, ComputeChecksum(), 4); }

uint64_t BlockIndex::Size() const { return ReadLe(data_ + 8, 8); }

void BlockIndex::SetSize(uint64_t size) { WriteLe(data_ + 8, size, 8); }

uint64_t BlockIndex::Time() const { return ReadLe(data_ + 16, 8); }

void BlockIndex::SetTime(uint64_t unix_seconds) { WriteLe(data_ + 16, unix_seconds, 8); }

bool BlockIndex::IsComplete(uint32_t block) const {
  if (block >= kMaxBlocks) return false;
  // Block b is bit b % 8, lowest first, of byte 1024 + b / 8, so block 10 is bit 2 of byte 1025.
  return (data_[kBitmapOffset + block / 8] >> (block % 8)) & 1;
}

void BlockIndex::SetComplete(uint32_t block) {
  if (block >= kMaxBlocks) return;
  data_[kBitmapOffset + block / 8] |= static_cast<uint8_t>(1u << (block % 8));
}

uint32_t BlockIndex::CountComplete(uint32_t blocks) const {
  uint32_t n = 0;
  for (uint32_t i = 0; i < blocks && i < kMaxBlocks; ++i) n += IsComplete(i) ? 1 : 0;
  return n;
}

std::vector<uint32_t> BlockIndex::MissingBlocks(uint32_t blocks) const {
  std::vector<uint32_t> missing;
  for (uint32_t i = 0; i < blocks && i < kMaxBlocks; ++i) {
    if (!IsComplete(i)) missing.push_back(i);
  }
  return missing;
}

uint64_t BlockIndex::DownloadedBytes(uint32_t blocks, uint32_t completed) const {
  if (completed == 0 || blocks == 0) return 0;
  // Only the last block can be short, so the others count whole: a 9 MiB file with blocks 0 and 2
  // done gives 4 + 1 = 5 MiB.
  if (IsComplete(blocks - 1)) {
    uint64_t offset = 0, length = 0;
    BlockRangeOf(Size(), blocks - 1, &offset, &length);
    return static_cast<uint64_t>(completed - 1) * kBlockSize + length;
  }
  return static_cast<uint64_t>(completed) * kBlockSize;
}

}  // namespace tessweb
