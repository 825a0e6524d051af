// The block index record (4096 bytes) and the block geometry.
//
// Input: up to 4096 bytes form the index (zero-padded), then 8 bytes of a
// file size and 8 + 8 bytes of an (offset, length) pair, then block numbers
// to mark (2 bytes each).
//
// Properties:
// - IsValid() is exactly: bytes 0..3 are "ST00" and bytes 4..7 hold the
//   CRC-32 (reflected, polynomial 0xEDB88320, register 0, result inverted,
//   which is zlib's crc32 started from 0xFFFFFFFF) of bytes 8..4095.
// - Size and Time are the little-endian words at 8 and 16.
// - For the stored size: the blocks tile the file; CountComplete counts the
//   set bits among the blocks, MissingBlocks lists the others ascending;
//   DownloadedBytes is the summed length of the complete blocks.
// - FindBlockOf finds a block exactly when one has that range.
// - Marking blocks and updating the checksum makes a valid index that keeps
//   everything else, and only the bitmap and checksum bytes change.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "download/block_index.h"
#include "fuzz_check.h"

namespace {

using tessweb::BlockIndex;
using tessweb::kBlockSize;
using tessweb::kIndexSize;
using tessweb::kMaxBlocks;

// CRC-32 of bytes 8..4095 with the register starting at 0 (not inverted on
// entry) and the result inverted: what zlib's crc32(0xFFFFFFFF, ...) gives.
uint32_t IndexChecksum(const uint8_t* index) {
  static const std::vector<uint32_t> table = [] {
    std::vector<uint32_t> t(256);
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t r = n;
      for (int k = 0; k < 8; ++k) r = (r >> 1) ^ (0xEDB88320u & (0u - (r & 1)));
      t[n] = r;
    }
    return t;
  }();
  uint32_t r = 0;
  for (size_t i = 8; i < kIndexSize; ++i) r = (r >> 8) ^ table[(r ^ index[i]) & 0xFF];
  return ~r;
}

uint64_t Le(const uint8_t* p, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

bool Bit(const uint8_t* index, uint32_t i) { return (index[1024 + i / 8] >> (i % 8)) & 1; }

void CheckGeometry(uint64_t size) {
  uint32_t blocks = tessweb::BlockCount(size);
  if (size > tessweb::kMaxFileSize) {
    FUZZ_CHECK_EQ(blocks, 0u);
    return;
  }
  FUZZ_CHECK_EQ(static_cast<uint64_t>(blocks), (size + kBlockSize - 1) / kBlockSize);
  // Spot-check the tiling: first, last and one past the last block.
  uint64_t o = 0, l = 0;
  if (blocks > 0) {
    FUZZ_CHECK(tessweb::BlockRangeOf(size, 0, &o, &l));
    FUZZ_CHECK(o == 0 && l == (blocks == 1 ? size : kBlockSize));
    FUZZ_CHECK(tessweb::BlockRangeOf(size, blocks - 1, &o, &l));
    FUZZ_CHECK(o == uint64_t{blocks - 1} * kBlockSize && o + l == size && l > 0 && l <= kBlockSize);
    FUZZ_CHECK_EQ(tessweb::FindBlockOf(size, o, l), static_cast<int32_t>(blocks - 1));
  }
  FUZZ_CHECK(!tessweb::BlockRangeOf(size, blocks, &o, &l));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> index(kIndexSize, 0);
  size_t take = size < kIndexSize ? size : kIndexSize;
  std::memcpy(index.data(), data, take);
  data += take;
  size -= take;

  BlockIndex view(index.data());
  bool magic = std::memcmp(index.data(), "ST00", 4) == 0;
  FUZZ_CHECK_EQ(view.HasMagic(), magic);
  FUZZ_CHECK_EQ(view.StoredChecksum(), static_cast<uint32_t>(Le(index.data() + 4, 4)));
  uint32_t checksum = IndexChecksum(index.data());
  FUZZ_CHECK_EQ(view.ComputeChecksum(), checksum);
  FUZZ_CHECK_EQ(view.IsValid(), magic && Le(index.data() + 4, 4) == checksum);
  FUZZ_CHECK_EQ(view.Size(), Le(index.data() + 8, 8));
  FUZZ_CHECK_EQ(view.Time(), Le(index.data() + 16, 8));

  uint64_t fileSize = view.Size();
  uint64_t offset = 0, length = 0;
  if (size >= 24) {
    std::memcpy(&fileSize, data, 8);
    std::memcpy(&offset, data + 8, 8);
    std::memcpy(&length, data + 16, 8);
    data += 24;
    size -= 24;
    // Keep most sizes in range so that the block logic is reached.
    if (!(fileSize >> 63)) fileSize %= tessweb::kMaxFileSize + 1;
    if (!(offset >> 63)) offset = (offset % (kMaxBlocks + 2)) * kBlockSize + (offset >> 60);
    if (!(length >> 63)) length %= kBlockSize + 2;
  }
  CheckGeometry(fileSize);
  CheckGeometry(view.Size());

  int32_t found = tessweb::FindBlockOf(fileSize, offset, length);
  uint32_t fileBlocks = tessweb::BlockCount(fileSize);
  bool exists = false;
  if (offset % kBlockSize == 0 && offset / kBlockSize < fileBlocks) {
    uint64_t o = 0, l = 0;
    tessweb::BlockRangeOf(fileSize, static_cast<uint32_t>(offset / kBlockSize), &o, &l);
    exists = l == length;
  }
  FUZZ_CHECK_EQ(found >= 0, exists);
  if (exists) FUZZ_CHECK_EQ(static_cast<uint64_t>(found), offset / kBlockSize);

  // The counters the block map derives from the stored size.
  uint32_t blocks = tessweb::BlockCount(view.Size());
  uint32_t completed = view.CountComplete(blocks);
  uint32_t expected = 0;
  uint64_t bytes = 0;
  for (uint32_t i = 0; i < blocks; ++i) {
    FUZZ_CHECK_EQ(view.IsComplete(i), Bit(index.data(), i));
    if (Bit(index.data(), i)) {
      ++expected;
      uint64_t o = 0, l = 0;
      FUZZ_CHECK(tessweb::BlockRangeOf(view.Size(), i, &o, &l));
      bytes += l;
    }
  }
  FUZZ_CHECK_EQ(completed, expected);
  std::vector<uint32_t> missing = view.MissingBlocks(blocks);
  FUZZ_CHECK_EQ(static_cast<uint32_t>(missing.size()), blocks - completed);
  for (size_t i = 0; i < missing.size(); ++i) {
    FUZZ_CHECK(missing[i] < blocks && !Bit(index.data(), missing[i]));
    if (i > 0) FUZZ_CHECK(missing[i - 1] < missing[i]);
  }
  FUZZ_CHECK_EQ(view.DownloadedBytes(blocks, completed), bytes);
  FUZZ_CHECK(bytes <= view.Size());
  FUZZ_CHECK(!view.IsComplete(kMaxBlocks) && !view.IsComplete(0xFFFFFFFFu));

  // Mark the blocks named by the rest of the input and seal the index.
  std::vector<uint8_t> before = index;
  for (size_t i = 0; i + 1 < size; i += 2) {
    uint32_t block = data[i] | (data[i + 1] << 8);
    view.SetComplete(block);
    if (block < kMaxBlocks) FUZZ_CHECK(view.IsComplete(block));
  }
  view.SetComplete(kMaxBlocks);  // out of range: ignored
  view.Init();
  view.UpdateChecksum();
  FUZZ_CHECK(view.IsValid());
  FUZZ_CHECK_EQ(view.Size(), Le(before.data() + 8, 8));
  FUZZ_CHECK_EQ(view.Time(), Le(before.data() + 16, 8));
  // Bits only ever set in the bitmap; nothing else moved past the checksum.
  bool kept =
      std::memcmp(index.data() + 8, before.data() + 8, 1024 - 8) == 0 &&
      std::memcmp(index.data() + 1024 + kMaxBlocks / 8, before.data() + 1024 + kMaxBlocks / 8,
                  kIndexSize - 1024 - kMaxBlocks / 8) == 0;
  FUZZ_CHECK(kept);
  for (size_t i = 1024; i < 1024 + kMaxBlocks / 8; ++i) {
    FUZZ_CHECK((index[i] & before[i]) == before[i]);
  }
  // One flipped byte past the header invalidates it.
  index[8 + (size % (kIndexSize - 8))] ^= 0x01;
  FUZZ_CHECK(!view.IsValid());
  return 0;
}
