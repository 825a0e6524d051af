// Where a single-block download puts its temporary file: never a name that
// would make a target the library otherwise handles fail for its length.
#include "download/block_downloader.h"

#include <gtest/gtest.h>

#include <string>

#include "download/file_helpers.h"

namespace tessweb {
namespace {

// UTF-16 units of a UTF-8 text (every character used here is in the BMP).
size_t Units(const std::string& utf8) {
  size_t n = 0;
  for (unsigned char c : utf8) n += (c & 0xC0) != 0x80;
  return n;
}

// "C:\" followed by folders of `repeat` copies of `piece`, one component of
// at most 60 characters each, ending in a separator.
std::string LongFolder(const std::string& piece, size_t characters) {
  std::string out = "C:\\";
  size_t inComponent = 0;
  while (Units(out) < characters) {
    if (inComponent == 60) {
      out += "\\";
      inComponent = 0;
    } else {
      out += piece;
      ++inComponent;
    }
  }
  if (out.back() != '\\') out += "\\";
  return out;
}

std::string Padded(const std::string& folder, size_t units, const std::string& tail) {
  std::string name(units - Units(folder) - Units(tail), 'n');
  return folder + name + tail;
}

enum Where { kInTemp, kHashedInTemp, kBeside, kNowhere };

struct Case {
  const char* what;
  std::string path;
  std::string tempFolder;  // "" or ending in a separator
  Where where;
};

TEST(SingleBlockTempPathTest, AlwaysAPathTheHelpersCanUse) {
  const std::string folder = LongFolder("d", 150);
  const std::string partial = folder + "partial\\";
  const std::string wide = LongFolder("\xe6\xb8\xb8", 150);  // 游: 3 bytes, 1 unit
  const Case cases[] = {
      {"short, temp folder", "C:\\d\\a.nil.xz", "C:\\d\\partial\\", kInTemp},
      {"short, beside", "C:\\d\\a.nil.xz", "", kBeside},
      // 250 units: "partial\" and ".part" would pass 259.
      {"250 units, long name", Padded(folder, 250, ".nil.xz"), partial, kHashedInTemp},
      {"250 units, beside", Padded(folder, 250, ".nil.xz"), "", kBeside},
      // A short name deep down: only the name beside fits.
      {"252 units, short name", LongFolder("d", 251) + "a", LongFolder("d", 251) + "partial\\",
       kBeside},
      // Hashed, the name in "partial" is still 30 units past the folder.
      {"258 units, long name", Padded(folder, 258, ".xz"), partial, kHashedInTemp},
      {"258 units, short name", LongFolder("d", 256) + "ab", LongFolder("d", 256) + "partial\\",
       kNowhere},
      // Units, not bytes: 250 units of three-byte characters are 700 bytes.
      {"250 units of CJK", Padded(wide, 250, ".nil.xz"), wide + "partial\\", kHashedInTemp},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(FitsPathLimit(c.path.c_str())) << Units(c.path);
    std::string temp = SingleBlockTempPath(c.path, c.tempFolder);
    std::string name = c.path.substr(c.path.find_last_of('\\') + 1);
    switch (c.where) {
      case kInTemp:
        EXPECT_EQ(temp, c.tempFolder + name + ".part");
        break;
      case kHashedInTemp:
        EXPECT_EQ(temp.rfind(c.tempFolder, 0), 0u) << temp;
        EXPECT_EQ(temp.find('\\', c.tempFolder.size()), std::string::npos) << temp;
        EXPECT_EQ(temp.size(), c.tempFolder.size() + 16 + 5) << temp;
        break;
      case kBeside:
        EXPECT_EQ(temp, c.path + ".part");
        break;
      case kNowhere:
        EXPECT_EQ(temp, "");
        break;
    }
    if (!temp.empty()) EXPECT_TRUE(FitsPathLimit(temp.c_str())) << Units(temp);
  }
}

TEST(SingleBlockTempPathTest, ShortNamesOfTwoTargetsDiffer) {
  const std::string folder = LongFolder("d", 150);
  const std::string a = Padded(folder, 250, "a.nil.xz");
  const std::string b = Padded(folder, 250, "b.nil.xz");
  const std::string ta = SingleBlockTempPath(a, folder + "partial\\");
  const std::string tb = SingleBlockTempPath(b, folder + "partial\\");
  EXPECT_NE(ta, tb);
  EXPECT_EQ(ta, SingleBlockTempPath(a, folder + "partial\\"));  // stable across runs
}

}  // namespace
}  // namespace tessweb
