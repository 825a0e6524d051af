/*
 * Checks the path helpers against tables of inputs. NormalizePath turns backslashes into slashes,
 * collapses runs of separators, drops "." segments and resolves ".." segments that are followed by
 * a separator, writing into a buffer the caller sizes. JoinPath joins the parts that are not null
 * with a slash and normalizes the result. FileNameOf and DirectoryOf split at the last separator
 * of either kind without normalizing.
 */
#include "platform/sys/path.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace tessar {
namespace sys {
namespace {

struct NormalizeCase {
  const char* input;
  const char* expected;
};

// ".." removes the segment before it, even a drive: in "C:\x\..\..\y" the first ".." removes x and
// the second removes "C:", which leaves "y". Likewise "/../x" loses its empty leading segment. A
// ".." that opens the path, or that has no separator after it, stays.
const NormalizeCase kNormalizeCases[] = {
    {"C:\\a\\\\b\\.\\c", "C:/a/b/c"},
    {"C:/a/b/../c", "C:/a/c"},
    {"a/../b", "b"},
    {"C:\\x\\..\\y", "C:/y"},
    {"C:\\x\\..\\..\\y", "y"},  // climbing above the first segment drops the drive
    {"a/b/..", "a/b/.."},       // no separator after the ".."
    {"a/b/.", "a/b/."},
    {"../a", "../a"},  // "../" at the very start stays
    {"./a", "./a"},
    {"a/./b/./c", "a/b/c"},
    {"a//b///c", "a/b/c"},
    {"\\\\server\\share", "/server/share"},
    {"C:/a/b/c/../../d", "C:/a/d"},
    {"a/b/../../c", "c"},
    {"/../x", "x"},
    {"C:/ProgramData/\\TollivoManager\\logs\\/setup.exe.log",
     "C:/ProgramData/TollivoManager/logs/setup.exe.log"},
    {"C:\\dir\\", "C:/dir/"},
    {"a/.../b", "a/.../b"},  // three dots are a name
    {"a/..b/c", "a/..b/c"},
    {"a/b./c", "a/b./c"},
    {"", ""},
    {"\\", "/"},
    {"x", "x"},
};

// The buffer is filled with '#' first, so an output missing its terminator shows up in the string
// compare; the returned count excludes the NUL.
TEST(NormalizePathTest, Table) {
  for (const NormalizeCase& c : kNormalizeCases) {
    char out[64];
    std::memset(out, '#', sizeof(out));
    unsigned n = NormalizePath(sizeof(out), c.input, out);
    EXPECT_EQ(std::string(c.expected), std::string(out)) << "input: " << c.input;
    EXPECT_EQ(std::strlen(c.expected), n) << "input: " << c.input;
  }
}

// When the input or output is null, or the size is zero, 0 is returned and the buffer is left as
// it was.
TEST(NormalizePathTest, NullOrZeroSizeGivesZero) {
  char out[8] = "keep";
  EXPECT_EQ(0u, NormalizePath(sizeof(out), nullptr, out));
  EXPECT_EQ(0u, NormalizePath(sizeof(out), "a/b", nullptr));
  EXPECT_EQ(0u, NormalizePath(0, "a/b", out));
  EXPECT_STREQ("keep", out);
}

// The size counts the NUL, so six characters need 7 bytes. A successful call returns the length.
TEST(NormalizePathTest, SizeBoundary) {
  // "abcd\\e" has length 6: a buffer of 7 is exactly enough.
  char out[16];
  std::memset(out, '#', sizeof(out));
  EXPECT_EQ(6u, NormalizePath(7, "abcd\\e", out));
  EXPECT_STREQ("abcd/e", out);

  // One character more than fits: the required size comes back and nothing
  // is written.
  std::memset(out, '#', sizeof(out));
  // When the output does not fit, the size it needs, length plus NUL (7 + 1 = 8), is returned, and
  // the buffer is not touched.
  EXPECT_EQ(8u, NormalizePath(7, "abcd\\ef", out));
  for (char c : out) EXPECT_EQ('#', c);
}

TEST(NormalizePathTest, InPlace) {
  char buf[32] = "C:\\a\\.\\b\\..\\c";
  // Input and output may be the same buffer.
  unsigned n = NormalizePath(sizeof(buf), buf, buf);
  EXPECT_STREQ("C:/a/c", buf);
  EXPECT_EQ(6u, n);
}

struct JoinCase {
  std::vector<const char*> parts;
  const char* expected;
};

// An empty part still adds a separator ("a", "" gives "a/"), while a null part adds nothing. ".."
// is resolved after joining, so "C:/dir/../x" becomes "C:/x".
TEST(JoinPathTest, Table) {
  const JoinCase cases[] = {
      {{"C:\\ProgramData", "\\TollivoManager\\logs\\", "setup.exe.log"},
       "C:/ProgramData/TollivoManager/logs/setup.exe.log"},
      {{"a", "b"}, "a/b"},
      {{"a/", "/b"}, "a/b"},
      {{"a", nullptr, "b"}, "a/b"},  // NULL parts are skipped, not joined
      {{nullptr, "a"}, "a"},
      {{"a", ""}, "a/"},
      {{"", "a"}, "/a"},
      {{"C:\\dir\\", "..", "x"}, "C:/x"},
      {{"single"}, "single"},
      {{nullptr}, ""},
      {{"C:/users/root/Documents/", "Tollivo"}, "C:/users/root/Documents/Tollivo"},
      // A folder chooser may hand back a trailing backslash.
      {{"C:\\users\\root\\Documents\\", "Tollivo"}, "C:/users/root/Documents/Tollivo"},
      {{"C:\\Games", "\\lib\\", "a.json"}, "C:/Games/lib/a.json"},
  };
  for (const JoinCase& c : cases) {
    EXPECT_EQ(std::string(c.expected),
              JoinPath(c.parts.data(), static_cast<unsigned>(c.parts.size())));
  }
}

TEST(JoinPathTest, EmptyForNoParts) {
  const char* parts[] = {"a"};
  // A null array or a zero count gives an empty string, whatever the other argument holds.
  EXPECT_EQ("", JoinPath(nullptr, 3));
  EXPECT_EQ("", JoinPath(parts, 0));
}

TEST(JoinPathTest, InitializerListForm) { EXPECT_EQ("C:/a/b", JoinPath({"C:\\a", "b"})); }

TEST(JoinPathTest, LongInputsUseTheHeapAndStayCorrect) {
  // 100 parts of 10 bytes: beyond both the part and the byte limits of the
  // stack path.
  std::vector<std::string> storage;
  std::vector<const char*> parts;
  std::string expected;
  for (int i = 0; i < 100; ++i) {
    char name[16];
    // Each name is "seg" and seven digits: ten bytes.
    std::snprintf(name, sizeof(name), "seg%07d", i);
    storage.push_back(name);
    expected += (i ? "/" : "") + storage.back();
  }
  for (const std::string& s : storage) parts.push_back(s.c_str());
  EXPECT_EQ(expected, JoinPath(parts.data(), static_cast<unsigned>(parts.size())));

  // Exactly at the stack buffer's edge (300 bytes joined) and one beyond.
  std::string a(149, 'a');
  std::string b(150, 'b');
  EXPECT_EQ(a + "/" + b, JoinPath({a.c_str(), b.c_str()}));
  // 149 + 1 + 151 makes 301 bytes, one beyond the 300 of the case above.
  std::string c(151, 'c');
  EXPECT_EQ(a + "/" + c, JoinPath({a.c_str(), c.c_str()}));
}

struct PartCase {
  const char* input;
  const char* file;
  const char* dir;
};

TEST(PathPartsTest, Table) {
  // FileNameOf is empty when there is no separator, so "setup.exe" has neither part; DirectoryOf
  // keeps the original separators, and a leading separator leaves it empty.
  const PartCase cases[] = {
      {"setup.exe", "", ""},
      {"C:\\dir/setup.exe", "setup.exe", "C:\\dir"},
      {"C:/dir\\setup.exe", "setup.exe", "C:/dir"},
      {"C:\\dir\\", "", "C:\\dir"},
      {"\\x", "x", ""},
      {"a/b/c.txt", "c.txt", "a/b"},
      {"", "", ""},
  };
  for (const PartCase& c : cases) {
    EXPECT_EQ(std::string(c.file), FileNameOf(c.input)) << c.input;
    EXPECT_EQ(std::string(c.dir), DirectoryOf(c.input)) << c.input;
  }
  // A null path gives empty strings for both parts.
  EXPECT_EQ("", FileNameOf(static_cast<const char*>(nullptr)));
  EXPECT_EQ("", DirectoryOf(static_cast<const char*>(nullptr)));
  EXPECT_EQ("b.txt", FileNameOf(std::string("a\\b.txt")));
}

}  // namespace
}  // namespace sys
}  // namespace tessar
