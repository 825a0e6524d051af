/*
 * Tests BlockMap, which keeps a target file beside an index file named by appending ".ts". Create
 * sizes the target and writes a fresh index. WriteBlock accepts only a block's exact length and
 * records it as complete. OpenExisting resumes only when the index has the right length, magic and
 * checksum and the target's time is unchanged. RemoveIndex deletes the index and leaves the
 * target's bytes. Scratch folders and file-time helpers let each test alter the files between
 * calls.
 */
#include "download/block_map.h"

#include <gtest/gtest.h>

#include <string>

#include "download/block_index.h"
#include "tests/download/file_io.h"
#include "tests/support/scratch_dir.h"

namespace tessweb {
namespace {

using testing_support::FileTime;
using testing_support::SetFileTimeTo;
using tollivo_test::ReadWholeFile;
using tollivo_test::ScratchDir;
using tollivo_test::WriteWholeFile;

// The "sub" folder does not exist beforehand, so a successful Create has made it. Size kBlockSize
// + 1 gives two blocks: block 1 is the single byte at kBlockSize, and block 2 is out of range.
TEST(BlockMapTest, CreatePreallocatesAndWritesAFreshIndex) {
  ScratchDir dir;
  std::string path = dir / "sub\\file.bin";
  BlockMap map;
  ASSERT_TRUE(map.Create(path.c_str(), kBlockSize + 1));
  EXPECT_EQ(2u, map.blocks());
  EXPECT_EQ(0u, map.completed());
  EXPECT_EQ(path + ".ts", map.index_path());
  uint64_t offset = 0, length = 0;
  ASSERT_TRUE(map.BlockRange(1, &offset, &length));
  EXPECT_EQ(kBlockSize, offset);
  EXPECT_EQ(1u, length);
  EXPECT_FALSE(map.BlockRange(2, &offset, &length));
  map.Close();

  std::string index = ReadWholeFile(path + ".ts");
  ASSERT_EQ(4096u, index.size());
  EXPECT_EQ("ST00", index.substr(0, 4));
  EXPECT_EQ(std::string(4, '\0'), index.substr(4, 4));  // valid only after the first mark
  EXPECT_EQ(kBlockSize + 1, ReadWholeFile(path).size());
  // The fresh index still has a zero checksum, so a map that was never written to cannot be
  // resumed.
  EXPECT_FALSE(map.OpenExisting(path.c_str()));
}

TEST(BlockMapTest, WrittenBlocksSurviveReopening) {
  ScratchDir dir;
  std::string path = dir / "file.bin";
  BlockMap map;
  ASSERT_TRUE(map.Create(path.c_str(), kBlockSize + 1));
  EXPECT_FALSE(map.WriteBlock(1, "xy", 2));  // not the block's length
  EXPECT_EQ(0u, map.completed());
  ASSERT_TRUE(map.WriteBlock(1, "z", 1));
  EXPECT_EQ(1u, map.completed());
  // Only block 1's single byte has been written so far.
  EXPECT_EQ(1u, map.DownloadedBytes());
  map.Close();

  BlockMap again;
  ASSERT_TRUE(again.OpenExisting(path.c_str()));
  EXPECT_EQ(1u, again.completed());
  // The reopened map reads block 1's completion from the index, leaving only block 0 missing.
  EXPECT_EQ(std::vector<uint32_t>{0}, again.MissingBlocks());
  std::string block(kBlockSize, 'a');
  ASSERT_TRUE(again.WriteBlock(0, block.data(), block.size()));
  EXPECT_EQ(kBlockSize + 1, again.DownloadedBytes());
  EXPECT_TRUE(again.MissingBlocks().empty());
  // The index is removed once every block is written; the target keeps both blocks' bytes in
  // order.
  again.RemoveIndex();
  again.Close();
  EXPECT_FALSE(FileExists((path + ".ts").c_str()));
  EXPECT_EQ(block + "z", ReadWholeFile(path));
}

TEST(BlockMapTest, TouchedTargetIsNotResumed) {
  ScratchDir dir;
  std::string path = dir / "file.bin";
  BlockMap map;
  ASSERT_TRUE(map.Create(path.c_str(), 10));
  ASSERT_TRUE(map.WriteBlock(0, "0123456789", 10));
  map.Close();
  uint64_t t = FileTime(path);
  // Moving the target's time back by five seconds makes it disagree with the time kept in the
  // index. Restoring the time makes the same index acceptable again.
  ASSERT_TRUE(SetFileTimeTo(path, static_cast<int64_t>(t) - 5));
  EXPECT_FALSE(map.OpenExisting(path.c_str()));
  ASSERT_TRUE(SetFileTimeTo(path, static_cast<int64_t>(t)));
  EXPECT_TRUE(map.OpenExisting(path.c_str()));
}

TEST(BlockMapTest, IndexOfAnotherSizeOrBadChecksumIsRejected) {
  ScratchDir dir;
  std::string path = dir / "file.bin";
  BlockMap map;
  ASSERT_TRUE(map.Create(path.c_str(), 10));
  ASSERT_TRUE(map.WriteBlock(0, "0123456789", 10));
  map.Close();
  std::string index = ReadWholeFile(path + ".ts");
  uint64_t t = FileTime(path);

  // The index is accepted only at exactly 4096 bytes, so one appended byte is enough to reject it.
  ASSERT_TRUE(WriteWholeFile(path + ".ts", index + "x"));  // 4097 bytes
  ASSERT_TRUE(SetFileTimeTo(path, static_cast<int64_t>(t)));
  EXPECT_FALSE(map.OpenExisting(path.c_str()));

  std::string flipped = index;
  // Byte 2000 lies in the checksummed body, so changing it breaks the checksum.
  flipped[2000] = 1;
  ASSERT_TRUE(WriteWholeFile(path + ".ts", flipped));
  EXPECT_FALSE(map.OpenExisting(path.c_str()));

  // Writing back the untouched index succeeds, which shows the two rejections came from the index
  // and not from the target's time.
  ASSERT_TRUE(WriteWholeFile(path + ".ts", index));
  EXPECT_TRUE(map.OpenExisting(path.c_str()));
}

TEST(BlockMapTest, AllZeroIndexBodyCountsOnlyWithChecksumFFFFFFFF) {
  // Target of 0 bytes written at the Unix epoch: size and time fields are 0,
  // so bytes 8 to 4095 of a matching index are all zero.
  ScratchDir dir;
  std::string path = dir / "empty.bin";
  ASSERT_TRUE(WriteWholeFile(path, ""));
  ASSERT_TRUE(SetFileTimeTo(path, 0));
  std::string index(4096, '\0');
  index.replace(0, 4, "ST00");
  ASSERT_TRUE(WriteWholeFile(path + ".ts", index));
  BlockMap map;
  // Although size and time match, a zero checksum field is rejected.
  EXPECT_FALSE(map.OpenExisting(path.c_str()));
  // 0xFFFFFFFF is the checksum of an all-zero body.
  index.replace(4, 4, "\xff\xff\xff\xff");
  ASSERT_TRUE(WriteWholeFile(path + ".ts", index));
  EXPECT_TRUE(map.OpenExisting(path.c_str()));
  EXPECT_EQ(0u, map.blocks());
}

TEST(BlockMapTest, SizeLimit) {
  ScratchDir dir;
  std::string path = dir / "huge.bin";
  BlockMap map;
  // One byte over kMaxFileSize fails before either the target or its index is created.
  EXPECT_FALSE(map.Create(path.c_str(), kMaxFileSize + 1));
  EXPECT_FALSE(FileExists(path.c_str()));
  EXPECT_FALSE(FileExists((path + ".ts").c_str()));
}

TEST(BlockMapTest, CreateFailureLeavesNothing) {
  ScratchDir dir;
  std::string blocker = dir / "file";
  ASSERT_TRUE(WriteWholeFile(blocker, "x"));
  std::string path = blocker + "\\below.bin";  // parent is a file
  BlockMap map;
  // With a file standing where the parent folder should be, Create fails and leaves the map
  // closed.
  EXPECT_FALSE(map.Create(path.c_str(), 10));
  EXPECT_FALSE(map.is_open());
}

}  // namespace
}  // namespace tessweb
