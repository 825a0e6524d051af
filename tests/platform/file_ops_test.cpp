/*
 * Tests the path helpers against real directories. Each test works in a fresh ScratchDir, joins
 * paths with its / operator and seeds files with WriteWholeFile. The tests fix how inputs are
 * handled: mixed, doubled and trailing separators, drive prefixes, and null, empty, over-long or
 * invalid UTF-8 paths. They also fix outcomes such as which directories come first in a listing,
 * and the partial deletion left when one file is held open.
 */
#include "platform/sys/file_ops.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/sys/file_stream.h"
#include "tests/support/scratch_dir.h"

namespace tessar {
namespace sys {
namespace {

using tollivo_test::ReadWholeFile;
using tollivo_test::ScratchDir;
using tollivo_test::WriteWholeFile;

// Returns list.size() when item is absent, so an EXPECT_LT against the size also proves presence;
// for example, in {x, y}, y gives 1 and a missing z gives 2.
size_t IndexOf(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) - list.begin();
}

TEST(CreateDirsTest, CreatesEveryMissingLevel) {
  ScratchDir dir;
  // Backslashes and slashes are mixed in one path, and the check below uses only slashes, so both
  // forms must name the same directories.
  std::string deep = dir / "a\\b/c\\d";
  EXPECT_FALSE(IsDirectory(dir / "a"));
  EXPECT_TRUE(CreateDirs(deep));
  EXPECT_TRUE(IsDirectory(dir / "a/b/c/d"));
  // Existing path: still true, nothing else happens.
  EXPECT_TRUE(CreateDirs(deep));
}

TEST(CreateDirsTest, TrailingAndDoubledSeparators) {
  ScratchDir dir;
  // Doubled and trailing backslashes must neither fail nor create empty levels.
  EXPECT_TRUE(CreateDirs(dir.path() + "\\x\\\\y\\"));
  EXPECT_TRUE(IsDirectory(dir / "x/y"));
}

TEST(CreateDirsTest, FileInTheWayFails) {
  ScratchDir dir;
  ASSERT_TRUE(WriteWholeFile(dir / "file", "x"));
  // A file in the way, whether at the target or at a middle level, makes the call fail, and the
  // file is left as it was.
  EXPECT_FALSE(CreateDirs(dir / "file"));
  EXPECT_FALSE(CreateDirs(dir / "file/sub"));
  EXPECT_TRUE(IsFile(dir / "file"));
}

TEST(CreateDirsTest, LeadingSeparatorAndBadInputFail) {
  // A path that starts with a separator has no drive, and CreateDirs returns false for it.
  EXPECT_FALSE(CreateDirs("\\core_test_never"));
  EXPECT_FALSE(CreateDirs("/core_test_never/x"));
  EXPECT_FALSE(CreateDirs(""));
  EXPECT_FALSE(CreateDirs(static_cast<const char*>(nullptr)));
  // Bytes that are not valid UTF-8 make the call fail.
  EXPECT_FALSE(CreateDirs("C:/bad\xff\xfe/utf8"));
  EXPECT_FALSE(CreateDirs(std::string(300, 'a')));  // does not fit 264 units
}

TEST(CreateDirsTest, DrivePrefixCountsAsExisting) {
  EXPECT_TRUE(CreateDirs("C:"));
  EXPECT_TRUE(CreateDirs("C:\\"));
}

TEST(IsFileTest, FilesDirectoriesAndMissing) {
  ScratchDir dir;
  ASSERT_TRUE(WriteWholeFile(dir / "f.txt", "data"));
  EXPECT_TRUE(IsFile(dir / "f.txt"));
  // The two checks exclude each other: a directory is not a file, and a file is not a directory.
  EXPECT_FALSE(IsFile(dir.path()));
  EXPECT_TRUE(IsDirectory(dir.path()));
  EXPECT_FALSE(IsDirectory(dir / "f.txt"));
  EXPECT_FALSE(IsFile(dir / "missing"));
  EXPECT_FALSE(IsFile(static_cast<const char*>(nullptr)));
}

TEST(RemovePathTest, FilesAndEmptyDirectoriesOnly) {
  ScratchDir dir;
  ASSERT_TRUE(CreateDirs(dir / "full/inner"));
  ASSERT_TRUE(CreateDirs(dir / "empty"));
  ASSERT_TRUE(WriteWholeFile(dir / "f.txt", "x"));
  EXPECT_TRUE(RemovePath(dir / "f.txt"));
  EXPECT_FALSE(IsFile(dir / "f.txt"));
  EXPECT_TRUE(RemovePath(dir / "empty"));
  EXPECT_FALSE(IsDirectory(dir / "empty"));
  // RemovePath does not recurse, so a non-empty directory fails and its contents stay; RemoveTree
  // is the recursive form.
  EXPECT_FALSE(RemovePath(dir / "full"));  // not empty
  EXPECT_TRUE(IsDirectory(dir / "full/inner"));
  EXPECT_FALSE(RemovePath(dir / "missing"));
}

TEST(ListDirectoryTest, RecursiveListsEachDirectoryBeforeItsContents) {
  ScratchDir dir;
  ASSERT_TRUE(CreateDirs(dir / "a/b"));
  ASSERT_TRUE(CreateDirs(dir / "e"));
  ASSERT_TRUE(WriteWholeFile(dir / "a/b/c.txt", "c"));
  ASSERT_TRUE(WriteWholeFile(dir / "a/x.txt", "x"));
  ASSERT_TRUE(WriteWholeFile(dir / "top.txt", "t"));

  std::vector<std::string> files;
  std::vector<std::string> dirs;
  // The order of files is not fixed, so they are sorted before the compare, while directories are
  // only required to list each parent before its children.
  ASSERT_TRUE(ListDirectory(dir.path(), true, &files, &dirs));
  std::vector<std::string> sortedFiles = files;
  std::sort(sortedFiles.begin(), sortedFiles.end());
  EXPECT_EQ((std::vector<std::string>{dir / "a/b/c.txt", dir / "a/x.txt", dir / "top.txt"}),
            sortedFiles);
  ASSERT_EQ(3u, dirs.size());
  EXPECT_LT(IndexOf(dirs, dir / "a"), IndexOf(dirs, dir / "a/b"));
  // A with a/b, plus a present e, accounts for all three directories.
  EXPECT_LT(IndexOf(dirs, dir / "e"), dirs.size());
  // Entries are joined with '/' separators.
  for (const std::string& d : dirs) EXPECT_EQ(std::string::npos, d.find('\\')) << d;
}

TEST(ListDirectoryTest, OneLevelAndOptionalLists) {
  ScratchDir dir;
  ASSERT_TRUE(CreateDirs(dir / "sub/deeper"));
  ASSERT_TRUE(WriteWholeFile(dir / "sub/inner.txt", "i"));
  ASSERT_TRUE(WriteWholeFile(dir / "one.txt", "1"));

  std::vector<std::string> files;
  std::vector<std::string> dirs;
  ASSERT_TRUE(ListDirectory(dir.path(), false, &files, &dirs));
  // A non-recursive listing holds only direct children, so sub/inner.txt and sub/deeper are left
  // out.
  EXPECT_EQ(std::vector<std::string>{dir / "one.txt"}, files);
  EXPECT_EQ(std::vector<std::string>{dir / "sub"}, dirs);

  std::vector<std::string> onlyDirs;
  ASSERT_TRUE(ListDirectory(dir.path(), true, nullptr, &onlyDirs));
  // Either output list may be null; recursion still finds sub and sub/deeper, and a trailing slash
  // on the root is accepted.
  EXPECT_EQ(2u, onlyDirs.size());
  std::vector<std::string> onlyFiles;
  ASSERT_TRUE(ListDirectory(dir.path() + "/", true, &onlyFiles, nullptr));
  EXPECT_EQ(2u, onlyFiles.size());
  // A trailing backslash gives the same entries, normalised.
  std::vector<std::string> again;
  ASSERT_TRUE(ListDirectory(dir.path() + "\\", false, &again, nullptr));
  EXPECT_EQ(std::vector<std::string>{dir / "one.txt"}, again);
}

TEST(ListDirectoryTest, EmptyAndMissing) {
  ScratchDir dir;
  std::vector<std::string> files;
  std::vector<std::string> dirs;
  EXPECT_TRUE(ListDirectory(dir.path(), true, &files, &dirs));
  EXPECT_TRUE(files.empty());
  EXPECT_TRUE(dirs.empty());
  // A missing root is false, while the empty root above is true with both lists empty.
  EXPECT_FALSE(ListDirectory(dir / "missing", true, &files, &dirs));
  EXPECT_FALSE(ListDirectory(static_cast<const char*>(nullptr), true, &files, &dirs));
}

TEST(ListDirectoryTest, UnicodeNamesRoundTrip) {
  ScratchDir dir;
  std::string name = "\xe6\x89\x98\xe5\x88\xa9\xe6\xb2\x83.txt";  // 托利沃.txt
  ASSERT_TRUE(WriteWholeFile(dir / name.c_str(), "u"));
  std::vector<std::string> files;
  ASSERT_TRUE(ListDirectory(dir.path(), false, &files, nullptr));
  ASSERT_EQ(1u, files.size());
  // The listed path equals the UTF-8 input, so non-ASCII names survive the round trip through the
  // wide API unchanged.
  EXPECT_EQ(dir / name.c_str(), files[0]);
  EXPECT_TRUE(IsFile(files[0]));
}

TEST(RemoveTreeTest, RemovesNestedTree) {
  ScratchDir dir;
  std::string root = dir / "tree";
  ASSERT_TRUE(CreateDirs(root + "/a/b"));
  ASSERT_TRUE(CreateDirs(root + "/empty"));
  ASSERT_TRUE(WriteWholeFile(root + "/a/b/c.txt", "c"));
  ASSERT_TRUE(WriteWholeFile(root + "/a/side.txt", "s"));
  // Files, nested directories and an empty directory all go, while the scratch parent stays.
  EXPECT_TRUE(RemoveTree(root));
  EXPECT_FALSE(IsDirectory(root));
  EXPECT_FALSE(IsFile(root));
  EXPECT_TRUE(IsDirectory(dir.path()));
}

TEST(RemoveTreeTest, FileInUseReportsFalseAndKeepsItsDirectories) {
  ScratchDir dir;
  std::string root = dir / "tree";
  ASSERT_TRUE(CreateDirs(root + "/busy/deep"));
  ASSERT_TRUE(CreateDirs(root + "/free"));
  ASSERT_TRUE(WriteWholeFile(root + "/busy/deep/held.txt", "h"));
  ASSERT_TRUE(WriteWholeFile(root + "/free/f.txt", "f"));
  ASSERT_TRUE(WriteWholeFile(root + "/top.txt", "t"));

  FileStream held;
  // No delete sharing: the file cannot be removed while this is open.
  ASSERT_TRUE(
      held.Open(root + "/busy/deep/held.txt", OPEN_EXISTING, GENERIC_READ, FILE_SHARE_READ));
  // RemoveTree keeps going after a failure: everything deletable goes, only the held file and its
  // ancestors remain, and the result is false.
  EXPECT_FALSE(RemoveTree(root));
  EXPECT_TRUE(IsFile(root + "/busy/deep/held.txt"));
  EXPECT_TRUE(IsDirectory(root + "/busy/deep"));
  EXPECT_FALSE(IsDirectory(root + "/free"));
  EXPECT_FALSE(IsFile(root + "/top.txt"));

  held.Close();
  // With the handle closed, a second call removes what is left.
  EXPECT_TRUE(RemoveTree(root));
  EXPECT_FALSE(IsDirectory(root));
}

TEST(RemoveTreeTest, MissingPathIsFalse) {
  ScratchDir dir;
  EXPECT_FALSE(RemoveTree(dir / "never"));
  EXPECT_FALSE(RemoveTree(static_cast<const char*>(nullptr)));
}

TEST(FileCopyTest, CopiesAndOverwrites) {
  ScratchDir dir;
  ASSERT_TRUE(WriteWholeFile(dir / "src", "new contents"));
  ASSERT_TRUE(WriteWholeFile(dir / "dst", "old"));
  // An existing destination is overwritten, not refused.
  EXPECT_TRUE(FileCopy(dir / "src", dir / "dst"));
  EXPECT_EQ("new contents", ReadWholeFile(dir / "dst"));
  EXPECT_TRUE(FileCopy(dir / "src", dir / "fresh"));
  EXPECT_EQ("new contents", ReadWholeFile(dir / "fresh"));
  // A missing source fails, and no destination file is created.
  EXPECT_FALSE(FileCopy(dir / "missing", dir / "other"));
  EXPECT_FALSE(IsFile(dir / "other"));
}

TEST(DeleteOnRebootTest, SchedulesWithoutDeletingNow) {
  ScratchDir dir;
  ASSERT_TRUE(WriteWholeFile(dir / "later.txt", "x"));
  // Scheduling succeeds, yet the file is still present afterwards.
  EXPECT_TRUE(DeleteOnReboot(dir / "later.txt"));
  EXPECT_TRUE(IsFile(dir / "later.txt"));
  EXPECT_FALSE(DeleteOnReboot(static_cast<const char*>(nullptr)));
}

}  // namespace
}  // namespace sys
}  // namespace tessar
