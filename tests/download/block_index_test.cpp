/*
 * Tests block geometry and the fixed-size resume index. From a file size they derive block counts
 * and each block's offset and length, and they map an exact reply range back to its block. The
 * index is checked byte by byte over a caller-owned buffer: little-endian size and time, a
 * completion bitmap, and a CRC-32 over everything after the checksum field. Validity needs both
 * the magic and a matching checksum.
 */
#include "download/block_index.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace tessweb {
namespace {

TEST(BlockGeometryTest, Counts) {
  // An empty file has no blocks at all, not one empty block.
  EXPECT_EQ(0u, BlockCount(0));
  EXPECT_EQ(1u, BlockCount(1));
  EXPECT_EQ(1u, BlockCount(kBlockSize));
  EXPECT_EQ(2u, BlockCount(kBlockSize + 1));
  // 25769803776 is 6144 × 4194304, the largest size that is counted; one byte more yields 0, the
  // same as an empty file.
  EXPECT_EQ(6144u, BlockCount(25769803776ull));
  EXPECT_EQ(0u, BlockCount(25769803777ull));
}

// When ok is false, BlockRangeOf must return false and offset and length are not compared.
struct RangeCase {
  uint64_t size;
  uint32_t block;
  bool ok;
  uint64_t offset;
  uint64_t length;
};

class BlockRangeTable : public ::testing::TestWithParam<RangeCase> {};

TEST_P(BlockRangeTable, Range) {
  const RangeCase& c = GetParam();
  // Both are preset to 7, so a success that left them unset fails the comparisons.
  uint64_t offset = 7, length = 7;
  ASSERT_EQ(c.ok, BlockRangeOf(c.size, c.block, &offset, &length));
  if (!c.ok) return;
  EXPECT_EQ(c.offset, offset);
  EXPECT_EQ(c.length, length);
  // Round trip: the exact range of a block must map back to that same block.
  EXPECT_EQ(static_cast<int32_t>(c.block), FindBlockOf(c.size, offset, length));
}

// A last block shrinks to the remainder: 10 × kBlockSize − 5 gives block 9 at 9 × kBlockSize with
// length kBlockSize − 5. Block 6143 of the largest size starts at 6143 × 4194304 = 25765609472.
INSTANTIATE_TEST_SUITE_P(
    Table, BlockRangeTable,
    ::testing::Values(RangeCase{kBlockSize, 0, true, 0, kBlockSize},
                      RangeCase{kBlockSize, 1, false, 0, 0},
                      RangeCase{kBlockSize + 1, 1, true, 4194304, 1}, RangeCase{0, 0, false, 0, 0},
                      RangeCase{10 * kBlockSize - 5, 9, true, 9 * kBlockSize, kBlockSize - 5},
                      RangeCase{25769803776ull, 6143, true, 25765609472ull, kBlockSize}));

// Only a range matching one block exactly is found. A shorter length, a shifted offset, a
// whole-file range, a range at the end of the file and an empty range all give −1.
TEST(BlockGeometryTest, FindBlockNeedsTheExactRange) {
  uint64_t size = 3 * kBlockSize;
  EXPECT_EQ(1, FindBlockOf(size, kBlockSize, kBlockSize));
  EXPECT_EQ(-1, FindBlockOf(size, kBlockSize, kBlockSize - 1));
  EXPECT_EQ(-1, FindBlockOf(size, kBlockSize + 1, kBlockSize));
  EXPECT_EQ(-1, FindBlockOf(size, 0, size));  // a whole-file reply
  EXPECT_EQ(-1, FindBlockOf(size, 3 * kBlockSize, kBlockSize));
  EXPECT_EQ(-1, FindBlockOf(size, 0, 0));
}

// The index reads and writes the vector's bytes in place, so tests can inspect and corrupt the raw
// layout directly.
class BlockIndexTest : public ::testing::Test {
 protected:
  std::vector<uint8_t> bytes = std::vector<uint8_t>(kIndexSize, 0);
  BlockIndex index{bytes.data()};
};

// Layout as traced here: magic at 0–3 and checksum at 4–7. The size sits at 8–15 and the time at
// 16–23, both low byte first. The bitmap starts at 1024, one bit per block, lowest bit first:
// block 9 is bit 1 of byte 1025 (0x02), and block 6143 is bit 7 of byte 1791 (0x80).
TEST_F(BlockIndexTest, LayoutIsLittleEndian) {
  index.Init();
  index.SetSize(0x0102030405060708ull);
  index.SetTime(0x1122334455667788ull);
  index.SetComplete(0);
  index.SetComplete(9);
  index.SetComplete(6143);
  index.UpdateChecksum();
  EXPECT_EQ(0, std::memcmp(bytes.data(), "ST00", 4));
  EXPECT_EQ(0x08, bytes[8]);
  EXPECT_EQ(0x01, bytes[15]);
  EXPECT_EQ(0x88, bytes[16]);
  EXPECT_EQ(0x11, bytes[23]);
  EXPECT_EQ(0x01, bytes[1024]);
  EXPECT_EQ(0x02, bytes[1025]);
  EXPECT_EQ(0x80, bytes[1791]);
  for (size_t i = 24; i < 1024; ++i) ASSERT_EQ(0, bytes[i]) << i;
  for (size_t i = 1792; i < kIndexSize; ++i) ASSERT_EQ(0, bytes[i]) << i;
  // The stored checksum is read back as a little-endian 32-bit value from bytes 4–7.
  EXPECT_EQ(index.ComputeChecksum(),
            static_cast<uint32_t>(bytes[4] | bytes[5] << 8 | bytes[6] << 16 | bytes[7] << 24));
}

// The reflected CRC-32 (polynomial 0xEDB88320) with the register starting at
// 0 and the result inverted, written out independently of zlib.
uint32_t ReferenceChecksum(const uint8_t* data, size_t n) {
  uint32_t reg = 0;
  for (size_t i = 0; i < n; ++i) {
    reg ^= data[i];
    // 0u − (reg & 1) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // XORed in only for a set bit.
    for (int k = 0; k < 8; ++k) reg = (reg >> 1) ^ (0xEDB88320u & (0u - (reg & 1)));
  }
  return ~reg;
}

TEST_F(BlockIndexTest, ChecksumMatchesTheReference) {
  index.Init();
  index.SetSize(41943040);
  index.SetTime(1700000000);
  index.SetComplete(2);
  // The checksum covers bytes 8 to the end, leaving out the magic and the checksum field itself.
  EXPECT_EQ(ReferenceChecksum(bytes.data() + 8, kIndexSize - 8), index.ComputeChecksum());
}

// With a zero register and no set bits the register stays 0, and inverting it gives 0xFFFFFFFF. A
// freshly initialised index, whose checksum field is 0, is therefore invalid until something
// writes that value.
TEST_F(BlockIndexTest, AllZeroBodyNeedsChecksumFFFFFFFF) {
  index.Init();
  EXPECT_EQ(0xFFFFFFFFu, index.ComputeChecksum());
  EXPECT_FALSE(index.IsValid());  // a fresh index has a zero checksum
  bytes[4] = bytes[5] = bytes[6] = bytes[7] = 0xFF;
  EXPECT_TRUE(index.IsValid());
}

// Changing one body byte, or the version character in the magic, is enough to make a previously
// valid index invalid.
TEST_F(BlockIndexTest, InvalidWithoutMagicOrAfterAChange) {
  index.Init();
  index.SetComplete(0);
  index.UpdateChecksum();
  EXPECT_TRUE(index.IsValid());
  bytes[4000] = 1;
  EXPECT_FALSE(index.IsValid());
  bytes[4000] = 0;
  bytes[3] = '1';  // "ST01"
  EXPECT_FALSE(index.IsValid());
}

// This size needs 10 blocks, with the last one 100 bytes short. Bits set beyond that count are
// ignored by counting, missing-block listing and byte totals.
TEST_F(BlockIndexTest, CountingAndMissingBlocks) {
  index.Init();
  uint64_t size = 10 * kBlockSize - 100;
  index.SetSize(size);
  uint32_t blocks = BlockCount(size);
  for (uint32_t i : {0u, 1u, 2u}) index.SetComplete(i);
  index.SetComplete(12);  // beyond the file: not counted
  EXPECT_EQ(3u, index.CountComplete(blocks));
  EXPECT_EQ((std::vector<uint32_t>{3, 4, 5, 6, 7, 8, 9}), index.MissingBlocks(blocks));
  EXPECT_EQ(3 * kBlockSize, index.DownloadedBytes(blocks, 3));
  index.SetComplete(9);
  // Block 9 is the short last block, so it adds kBlockSize − 100 rather than a full block.
  EXPECT_EQ(3 * kBlockSize + kBlockSize - 100, index.DownloadedBytes(blocks, 4));
  EXPECT_EQ(0u, index.DownloadedBytes(0, 0));
}

}  // namespace
}  // namespace tessweb
