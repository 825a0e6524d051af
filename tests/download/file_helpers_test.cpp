#include "download/file_helpers.h"

#include <gtest/gtest.h>

#include "platform/sys/file_stream.h"
#include "tests/download/file_io.h"
#include "tests/support/scratch_dir.h"

namespace tessweb {
namespace {

using tollivo_test::ReadWholeFile;
using tollivo_test::ScratchDir;
using tollivo_test::WriteWholeFile;

TEST(FileHelpersTest, CreateDirectoriesMakesTheWholeChain) {
  ScratchDir dir;
  std::string deep = dir / "a\\b/c";
  EXPECT_TRUE(CreateDirectories(deep.c_str()));
  EXPECT_TRUE(CreateDirectories(deep.c_str()));  // existing folder
  EXPECT_FALSE(FileExists(deep.c_str()));
  std::string file = dir / "f";
  ASSERT_TRUE(WriteWholeFile(file, "x"));
  EXPECT_TRUE(FileExists(file.c_str()));
  EXPECT_FALSE(CreateDirectories(file.c_str()));                // a file, not a folder
  EXPECT_FALSE(CreateDirectories((dir / "f\\below").c_str()));  // a file on the way
}

TEST(FileHelpersTest, OpenFileCreatesParentsAndEmpties) {
  ScratchDir dir;
  std::string path = dir / "x\\y\\z.bin";
  {
    ScopedFileHandle f = OpenFile(path.c_str(), false);
    EXPECT_FALSE(f.is_valid());
  }
  {
    ScopedFileHandle f = OpenFile(path.c_str(), true);
    ASSERT_TRUE(f.is_valid());
    ASSERT_TRUE(WriteAt(f.get(), 5, "abc", 3));
    ASSERT_TRUE(WriteAt(f.get(), 0, "01234", 5));
  }
  EXPECT_EQ("01234abc", ReadWholeFile(path));
  {
    ScopedFileHandle f = OpenFile(path.c_str(), false);
    ASSERT_TRUE(f.is_valid());
    uint64_t size = 0;
    ASSERT_TRUE(GetFileSize64(f.get(), &size));
    EXPECT_EQ(8u, size);
    ASSERT_TRUE(SetFileSize(f.get(), 3));
  }
  EXPECT_EQ("012", ReadWholeFile(path));
  {
    ScopedFileHandle f = OpenFile(path.c_str(), true);
    ASSERT_TRUE(f.is_valid());
  }
  EXPECT_EQ("", ReadWholeFile(path));
}

// Long writes go out in pieces: every byte must land at its own offset
// whatever the length's remainder, and the bytes around the range (a decoy
// before and after it) must stay as they were.
TEST(FileHelpersTest, WriteAtLongRangesLandWholeAtTheirOffset) {
  ScratchDir dir;
  std::string path = dir / "long.bin";
  const size_t piece = tessar::sys::kWritePiece;
  const size_t lengths[] = {1, piece - 1, piece, piece + 1, 3 * piece + 7, 4u << 20};
  for (size_t length : lengths) {
    SCOPED_TRACE(length);
    const uint64_t offset = 4093;  // not aligned to anything
    std::string expected(offset + length + 5, 'd');
    for (size_t i = 0; i < length; ++i) expected[offset + i] = static_cast<char>(i * 7 + i / 251);
    ASSERT_TRUE(WriteWholeFile(path, std::string(expected.size(), 'd')));
    {
      ScopedFileHandle f = OpenFile(path.c_str(), false);
      ASSERT_TRUE(f.is_valid());
      ASSERT_TRUE(WriteAt(f.get(), offset, expected.data() + offset, length));
    }
    EXPECT_TRUE(ReadWholeFile(path) == expected);
  }
}

// Creating in a folder that exists skips the walk over the parents; the
// walk must still happen when a parent is missing, and a file standing where
// a folder should be must still fail the create.
TEST(FileHelpersTest, CreateInFolderMakesMissingParentsOnlyWhenNeeded) {
  ScratchDir dir;
  struct Row {
    const char* what;
    std::string path;
    bool created;
  };
  ASSERT_TRUE(WriteWholeFile(dir / "plain", "x"));
  ASSERT_TRUE(WriteWholeFile(dir / "old.bin", "earlier content"));
  const Row rows[] = {
      {"folder exists", dir / "new.bin", true},
      {"existing file is emptied", dir / "old.bin", true},
      {"missing parents are made", dir / "p\\q/r.bin", true},
      {"a file on the way", dir / "plain\\below.bin", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    {
      ScopedFileHandle f = CreateInFolder(row.path.c_str());
      ASSERT_EQ(row.created, f.is_valid());
      if (f) ASSERT_TRUE(WriteAt(f.get(), 0, "new", 3));
    }
    if (row.created) EXPECT_EQ("new", ReadWholeFile(row.path));
  }
  EXPECT_EQ("x", ReadWholeFile(dir / "plain"));  // the file on the way is left alone
}

// The temporary file is renamed while open: over a missing or an existing
// file it takes the name with its bytes and leaves nothing under its own;
// onto a folder or into a missing one it fails, and the temporary file, the
// folder and a neighbour stay as they were.
TEST(FileHelpersTest, RenameOpenFileMovesTheOpenFileOverItsTarget) {
  ScratchDir dir;
  ASSERT_TRUE(CreateDirectories((dir / "folder").c_str()));
  struct Row {
    const char* what;
    const char* existing;  // content of the target before, or null
    std::string to;
    bool renamed;
  } rows[] = {
      {"new name", nullptr, dir / "new.bin", true},
      {"over an older file", "an older and longer file", dir / "old.bin", true},
      {"onto a folder", nullptr, dir / "folder", false},
      {"into a missing folder", nullptr, dir / "missing\\x.bin", false},
  };
  ASSERT_TRUE(WriteWholeFile(dir / "neighbour", "n"));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    if (row.existing) ASSERT_TRUE(WriteWholeFile(row.to, row.existing));
    std::string temp = dir / "block.part";
    {
      ScopedFileHandle file = CreateInFolder(temp.c_str());
      ASSERT_TRUE(file.is_valid());
      ASSERT_TRUE(WriteAt(file.get(), 0, "fresh", 5));
      ASSERT_EQ(row.renamed, RenameOpenFile(file.get(), row.to.c_str()));
    }
    if (row.renamed) {
      EXPECT_EQ("fresh", ReadWholeFile(row.to));
      EXPECT_FALSE(FileExists(temp.c_str()));
    } else {
      EXPECT_EQ("fresh", ReadWholeFile(temp));
      EXPECT_TRUE(RemoveFile(temp.c_str()));
    }
  }
  EXPECT_EQ("n", ReadWholeFile(dir / "neighbour"));
  DWORD folder = ::GetFileAttributesW(tessar::utils::Utf8ToWide(dir / "folder").c_str());
  EXPECT_TRUE(folder != INVALID_FILE_ATTRIBUTES && (folder & FILE_ATTRIBUTE_DIRECTORY));
}

TEST(FileHelpersTest, RemoveFile) {
  ScratchDir dir;
  std::string path = dir / "gone";
  EXPECT_TRUE(RemoveFile(path.c_str()));  // never existed
  ASSERT_TRUE(WriteWholeFile(path, "1"));
  EXPECT_TRUE(RemoveFile(path.c_str()));
  EXPECT_FALSE(FileExists(path.c_str()));
}

TEST(FileHelpersTest, UnixTimeRoundTrip) {
  ScratchDir dir;
  std::string path = dir / "t";
  ScopedFileHandle f = OpenFile(path.c_str(), true);
  ASSERT_TRUE(f.is_valid());
  ASSERT_TRUE(SetUnixTime(f.get(), 784887151));
  EXPECT_EQ(784887151u, GetUnixTime(f.get()));
  ASSERT_TRUE(TouchNow(f.get()));
  EXPECT_GT(GetUnixTime(f.get()), 1600000000u);
}

TEST(FileHelpersTest, MapFileSharesTheBytes) {
  ScratchDir dir;
  std::string path = dir / "m";
  {
    ScopedFileHandle f = OpenFile(path.c_str(), true);
    ASSERT_TRUE(SetFileSize(f.get(), 4096));
    ScopedView view = MapFile(f.get());
    ASSERT_TRUE(view.is_valid());
    f.reset();  // the view keeps the mapping
    static_cast<char*>(view.get())[4095] = 'Q';
  }
  std::string data = ReadWholeFile(path);
  ASSERT_EQ(4096u, data.size());
  EXPECT_EQ('Q', data[4095]);
}

TEST(FileHelpersTest, PathsBeyond260UnitsDoNotExist) {
  std::string too_long = "C:\\" + std::string(300, 'a');
  EXPECT_FALSE(FileExists(too_long.c_str()));
  EXPECT_FALSE(CreateDirectories(too_long.c_str()));
}

}  // namespace
}  // namespace tessweb
