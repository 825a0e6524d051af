/*
 * Tests XInFile and XOutFile, the file streams the patch engine reads deltas from and writes
 * targets to, each test working in its own ScratchDir. XInFile reads hand back at most the asked
 * length, and then zero at the end. XOutFile's Open creates missing folders and drops older
 * content, and writes land in order. Finish cuts a file opened without truncation down to what was
 * written.
 */
#include "patch/x_file.h"

#include <gtest/gtest.h>

#include <string>

#include "patch/x_patch.h"
#include "tests/patch/patch_test_util.h"
#include "tests/support/scratch_dir.h"

namespace {

using halcyte::XInFile;
using halcyte::XOutFile;
using tollivo_test::ReadWholeFile;
using tollivo_test::ScratchDir;
using tollivo_test::WriteWholeFile;

TEST(XFileTest, InFileReadsInPiecesUntilTheEnd) {
  ScratchDir dir;
  std::string path = dir / "in.bin";
  ASSERT_TRUE(WriteWholeFile(path, "0123456789abcde"));
  XInFile in;
  ASSERT_TRUE(in.Open(path.c_str()));
  char buffer[10];
  uint32_t length = sizeof(buffer);
  ASSERT_TRUE(in.Read(buffer, &length));
  EXPECT_EQ(10u, length);
  length = sizeof(buffer);
  ASSERT_TRUE(in.Read(buffer, &length));
  // Of the 15 bytes, the second read gets the 5 left after the first 10.
  EXPECT_EQ(5u, length);
  EXPECT_EQ("abcde", std::string(buffer, 5));
  length = sizeof(buffer);
  // At the end a read still succeeds: the end shows as a length of 0, not as a failure.
  ASSERT_TRUE(in.Read(buffer, &length));
  EXPECT_EQ(0u, length);
}

TEST(XFileTest, InFileOpenNeedsAnExistingFile) {
  ScratchDir dir;
  XInFile in;
  EXPECT_FALSE(in.Open((dir / "missing").c_str()));
}

TEST(XFileTest, OutFileReplacesALongerOldFile) {
  ScratchDir dir;
  std::string path = dir / "sub\\out.bin";
  {
    XOutFile first;
    ASSERT_TRUE(first.Open(path.c_str()));  // creates the missing folder
    ASSERT_TRUE(first.Write("a much longer old content", 25));
  }
  {
    XOutFile out;
    ASSERT_TRUE(out.Open(path.c_str()));
    ASSERT_TRUE(out.Write("new", 3));
    // Two writes append to "newer", 5 bytes against the 25 old ones, so the old tail must not
    // survive Open.
    ASSERT_TRUE(out.Write("er", 2));
  }
  std::string data;
  ASSERT_TRUE(ReadWholeFile(path, &data));
  EXPECT_EQ("newer", data);
}

// The engine hands over windows of up to 2 MiB, which go to the file in
// pieces: each window must follow the previous one byte for byte, whatever
// its length's remainder against the piece size.
TEST(XFileTest, OutFileWritesLongWindowsInOrder) {
  ScratchDir dir;
  std::string path = dir / "long.bin";
  const uint32_t piece = tessar::sys::kWritePiece;
  // The lengths cover a remainder of 1, less than one piece, the 2 MiB window, exactly one piece,
  // and 5 short of three pieces.
  const uint32_t windows[] = {piece + 1, 1, 2u << 20, piece, 3 * piece - 5};
  std::string expected;
  {
    XOutFile out;
    ASSERT_TRUE(out.Open(path.c_str()));
    for (uint32_t length : windows) {
      std::string window(length, '\0');
      for (uint32_t i = 0; i < length; ++i) {
        // The bytes depend on the position in the whole file, so a misplaced or repeated piece
        // shows as a mismatch.
        window[i] = static_cast<char>((expected.size() + i) * 13 + i / 509);
      }
      ASSERT_TRUE(out.Write(window.data(), length));
      expected += window;
    }
  }
  std::string data;
  ASSERT_TRUE(ReadWholeFile(path, &data));
  EXPECT_EQ(expected.size(), data.size());
  EXPECT_TRUE(data == expected);
}

TEST(XFileTest, FinishCutsATargetOpenedWithoutTruncation) {
  ScratchDir dir;
  std::string path = dir / "out.bin";
  ASSERT_TRUE(WriteWholeFile(path, "0123456789"));
  XOutFile out;
  // OPEN_ALWAYS keeps the old 10 bytes, so only Finish can cut the file to the 3 written.
  ASSERT_TRUE(out.stream().Open(path.c_str(), OPEN_ALWAYS, GENERIC_WRITE, FILE_SHARE_READ));
  ASSERT_TRUE(out.Write("abc", 3));
  ASSERT_TRUE(out.Finish());
  out.stream().Close();
  std::string data;
  ASSERT_TRUE(ReadWholeFile(path, &data));
  EXPECT_EQ("abc", data);
}

TEST(XFileTest, WriteToAClosedFileFails) {
  XOutFile out;
  // Without Open, both Write and Finish fail.
  EXPECT_FALSE(out.Write("x", 1));
  EXPECT_FALSE(out.Finish());
}

}  // namespace
