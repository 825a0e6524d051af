/*
 * Covers how ParseSpec turns a parsed JSON description into a PackageSpec and how ParseFileEntry
 * turns one file's object into a FileEntry. A malformed file entry is dropped while the rest of
 * the document stands. A bad head, a file key or delta name that could leave the target folder or
 * name a Win32 device, or a negative size rejects the whole document and leaves the spec empty.
 * Keys are lower-cased and cut, later duplicates replace earlier ones, and totalSize sums only the
 * files kept.
 */
#include "installer/package_spec.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using halcyte::FileEntry;
using halcyte::PackageSpec;
using halcyte::ParseFileEntry;
using halcyte::ParseSpec;
using jansson::JsonObject;

// Fails the test when the fixture is not JSON, so a false return otherwise means ParseSpec refused
// the document.
bool Parse(const std::string& text, PackageSpec* spec) {
  JsonObject document;
  if (!document.ParseText(text.c_str())) {
    ADD_FAILURE() << "fixture is not JSON: " << text;
    return false;
  }
  return ParseSpec(document, spec);
}

// A document with one file whose member name and "nil" delta name are given.
std::string OneFile(const std::string& key, const std::string& deltaName = "a.xd") {
  return R"({"head":"1.0.0.1","files":{")" + key +
         R"(":{"size":5,"hash":"h","deltas":[{"source":"nil","name":")" + deltaName +
         R"(","size":3}]}}})";
}

TEST(PackageSpecTest, ParsesAWholeDocument) {
  PackageSpec spec;
  ASSERT_TRUE(Parse(R"({
    "head": "1.2.3.4", "extra": true,
    "folders": ["bin", 7, "data/maps", null],
    "files": {
      "Bin/App.DLL": {"size": 100, "hash": "abc", "deltas": [
          {"source": "nil", "name": "app.dll.xd", "size": 40},
          {"source": "OLD", "name": "app.dll.old.xd", "size": 9}]},
      "readme.txt": {"size": 7, "hash": "r"}
    }})",
                    &spec));
  EXPECT_EQ(0x0001000200030004ull, spec.version);
  // Non-string folder elements are skipped, and the unknown "extra" member is ignored.
  ASSERT_EQ(2u, spec.folders.size());
  EXPECT_EQ("bin", spec.folders[0]);
  EXPECT_EQ("data/maps", spec.folders[1]);
  ASSERT_EQ(2u, spec.files.size());
  // The total is 100 + 7 from the two files' own sizes; delta sizes are not added.
  EXPECT_EQ(107u, spec.totalSize);
  // File keys are lower-cased, while delta source names keep their case.
  const FileEntry& app = spec.files.at("bin/app.dll");
  EXPECT_EQ(100, app.size);
  EXPECT_EQ("abc", app.hash);
  ASSERT_EQ(2u, app.deltas.size());
  EXPECT_EQ("app.dll.xd", app.deltas.at("nil").name);
  EXPECT_EQ(40, app.deltas.at("nil").size);
  EXPECT_EQ(9, app.deltas.at("OLD").size);  // source case kept
  EXPECT_TRUE(spec.files.at("readme.txt").deltas.empty());
  // Byte-wise key order.
  EXPECT_EQ("bin/app.dll", spec.files.begin()->first);
}

TEST(PackageSpecTest, DocumentLevelValidity) {
  struct Case {
    const char* name;
    const char* json;
    bool valid;
  } cases[] = {
      {"minimal", R"({"head":"1.0.0.0","files":{}})", true},
      {"no folders key", R"({"head":"0.0.0.1","files":{}})", true},
      {"head with two dots", R"({"head":"1.2.3","files":{}})", false},
      {"head 0.0.0.0", R"({"head":"0.0.0.0","files":{}})", false},
      {"head not a string", R"({"head":1,"files":{}})", false},
      {"no head", R"({"files":{}})", false},
      {"folders as a string", R"({"head":"1.0.0.0","folders":"bin","files":{}})", false},
      {"files as an array", R"({"head":"1.0.0.0","files":[]})", false},
      {"no files", R"({"head":"1.0.0.0"})", false},
      {"document not an object", R"(["head"])", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PackageSpec spec;
    // totalSize is preset to 99 to show that ParseSpec resets it in every case, valid or not. An
    // empty files object sums to 0.
    spec.totalSize = 99;
    EXPECT_EQ(c.valid, Parse(c.json, &spec));
    // A refused document leaves version, files and folders cleared.
    if (!c.valid) {
      EXPECT_EQ(0u, spec.version);
      EXPECT_TRUE(spec.files.empty());
      EXPECT_TRUE(spec.folders.empty());
    }
    EXPECT_EQ(0u, spec.totalSize);
  }
}

TEST(PackageSpecTest, MalformedFilesAreDroppedAndTheRestKept) {
  PackageSpec spec;
  ASSERT_TRUE(Parse(R"({"head":"1.0.0.0","files":{
      "quoted.bin": {"size": "12", "hash": "h"},
      "real.bin": {"size": 1.5, "hash": "h"},
      "nohash.bin": {"size": 1},
      "deltaobj.bin": {"size": 4, "hash": "h", "deltas": {"source": "nil"}},
      "good.bin": {"size": 3, "hash": "h"}}})",
                    &spec));
  // A string or real size, a missing hash, or deltas given as an object each drop just that file,
  // and the document stays valid.
  ASSERT_EQ(1u, spec.files.size());
  EXPECT_EQ(1u, spec.files.count("good.bin"));
  EXPECT_EQ(3u, spec.totalSize);
}

TEST(PackageSpecTest, LaterMemberWinsForKeysDifferingInCase) {
  PackageSpec spec;
  ASSERT_TRUE(Parse(R"({"head":"1.0.0.0","files":{
      "A.txt": {"size": 10, "hash": "first"},
      "a.TXT": {"size": 4, "hash": "second"}}})",
                    &spec));
  // Both keys lower-case to a.txt, so the later member replaces the earlier one and the total is 4
  // rather than 10 + 4.
  ASSERT_EQ(1u, spec.files.size());
  EXPECT_EQ("second", spec.files.at("a.txt").hash);
  EXPECT_EQ(4u, spec.totalSize);  // the replaced entry is not counted
}

TEST(PackageSpecTest, LongKeysAreCut) {
  std::string name(600, 'X');
  PackageSpec spec;
  ASSERT_TRUE(Parse(OneFile(name), &spec));
  ASSERT_EQ(1u, spec.files.size());
  // The 600 upper-case letters come back lower-cased and cut to the first 510.
  EXPECT_EQ(std::string(510, 'x'), spec.files.begin()->first);
}

TEST(PackageSpecTest, DeltaElements) {
  struct Case {
    const char* name;
    const char* deltas;
    const char* expectedNilName;  // nullptr: no "nil" delta remains
  } cases[] = {
      {"complete", R"([{"source":"nil","name":"n.xd","size":1}])", "n.xd"},
      {"without source skipped", R"([{"name":"n.xd","size":1}])", nullptr},
      {"not an object skipped", R"(["nil", 3, {"source":"nil","name":"n.xd","size":1}])", "n.xd"},
      {"without size dropped", R"([{"source":"nil","name":"n.xd"}])", nullptr},
      {"real size dropped", R"([{"source":"nil","name":"n.xd","size":1.0}])", nullptr},
      {"second replaces first",
       R"([{"source":"nil","name":"a.xd","size":1},{"source":"nil","name":"b.xd","size":2}])",
       "b.xd"},
      {"second without name removes both",
       R"([{"source":"nil","name":"a.xd","size":1},{"source":"nil","size":2}])", nullptr},
  };
  // ParseFileEntry succeeds in every row, since bad delta elements are not fatal. An element that
  // lacks a source or is not an object is skipped. One without an integer size is dropped. A later
  // element with the same source replaces the earlier one, and an invalid later one removes it,
  // leaving no delta for that source.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JsonObject object;
    ASSERT_TRUE(object.ParseText(
        (std::string(R"({"size":5,"hash":"h","deltas":)") + c.deltas + "}").c_str()));
    FileEntry entry;
    ASSERT_TRUE(ParseFileEntry(object, &entry));
    auto nil = entry.deltas.find("nil");
    if (c.expectedNilName == nullptr) {
      EXPECT_TRUE(nil == entry.deltas.end());
    } else {
      ASSERT_TRUE(nil != entry.deltas.end());
      EXPECT_EQ(c.expectedNilName, nil->second.name);
    }
  }
}

TEST(PackageSpecTest, FailedFileEntryIsReset) {
  JsonObject object;
  ASSERT_TRUE(object.ParseText(R"({"size":5,"hash":"h","deltas":7})"));
  FileEntry entry;
  entry.deltas["x"].name = "old";
  // Deltas that are not an array fail the entry and clear it, including the delta it held before.
  EXPECT_FALSE(ParseFileEntry(object, &entry));
  EXPECT_EQ(0, entry.size);
  EXPECT_EQ("", entry.hash);
  EXPECT_TRUE(entry.deltas.empty());
}

TEST(PackageSpecTest, FileKeysThatCouldLeaveTheTargetFolderRejectTheDocument) {
  struct Case {
    const char* key;  // as written in JSON
    bool valid;
  } cases[] = {
      {"bin/app.dll", true},
      {"bin\\\\app.dll", true},
      {"a..b/c.d", true},
      {".hidden/x", true},
      {"", false},
      {"/etc/passwd", false},
      {"\\\\windows\\\\x.dll", false},
      {"\\\\\\\\server\\\\share\\\\x", false},
      {"C:/Windows/x.dll", false},
      {"c:x.dll", false},
      {"bin/x.dll:stream", false},
      {"../x.dll", false},
      {"bin/../../x.dll", false},
      {"bin\\\\..\\\\..\\\\x.dll", false},
      {"bin/..", false},
      {"bin//x.dll", false},
      {"bin/", false},
      {"./x.dll", false},
      {"bin/.. /x.dll", false},
      {"bin/.../x.dll", false},
      {"bin/x\\u0001.dll", false},
      {"bin/x\\t.dll", false},
      {"bin/x\\u007f.dll", false},
      {"bin/x?.dll", false},
      {"bin/x*.dll", false},
      {"bin/<x>.dll", false},
      {"bin/x|y.dll", false},
      {"bin/x\\\".dll", false},
      {"bin/x#1 & y=2+%41.dll", true},
  };
  // A failing key rejects the document and keeps no file. Keys fail for being empty, absolute, UNC
  // or drive-rooted, or for holding a colon, a . or .. segment, an empty segment, a trailing
  // separator, or a segment ending in a dot or space. Control characters and ? * < > | and a quote
  // also fail. Backslashes count as separators, inner and leading dots are allowed, and # & = + %
  // are plain characters.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    PackageSpec spec;
    EXPECT_EQ(c.valid, Parse(OneFile(c.key), &spec));
    EXPECT_EQ(c.valid ? 1u : 0u, spec.files.size());
  }
}

TEST(PackageSpecTest, DeltaNamesMustBePlainFileNames) {
  struct Case {
    const char* name;  // as written in JSON
    bool valid;
  } cases[] = {
      {"app.dll.xd", true}, {"a b.xd", true},     {"", false},           {".", false},
      {"..", false},        {"../app.xd", false}, {"sub/app.xd", false}, {"sub\\\\app.xd", false},
      {"C:app.xd", false},  {"app.xd\\n", false}, {"q?x.xd", false},     {"a*.xd", false},
      {"#1 100%.xd", true},
  };
  // A delta name must be one non-empty file name, with no separator, colon, control or reserved
  // character, and not . or ..
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PackageSpec spec;
    EXPECT_EQ(c.valid, Parse(OneFile("bin/app.dll", c.name), &spec));
  }
  // Also for deltas other than "nil".
  PackageSpec spec;
  // The second delta's name climbs out with a backslash, so a bad name in a delta other than "nil"
  // also rejects the document.
  EXPECT_FALSE(Parse(R"({"head":"1.0.0.1","files":{"a":{"size":1,"hash":"h","deltas":[
      {"source":"nil","name":"a.xd","size":1},{"source":"old","name":"..\\a.xd","size":1}]}}})",
                     &spec));
}

// Win32 opens a device for these names (with any extension) and drops a
// trailing dot or space, so such keys do not name the file they say.
TEST(PackageSpecTest, DeviceNamesAndTrailingDotsOrSpacesRejectTheDocument) {
  struct Case {
    const char* key;  // as written in JSON
    bool valid;
  } cases[] = {
      {"con", false},      {"CON", false},      {"nul.txt", false},      {"bin/aux.dll", false},
      {"prn", false},      {"com1", false},     {"COM9.log", false},     {"lpt1", false},
      {"lpt9.x.y", false}, {"nul .txt", false}, {"con/x.dll", false},    {"x.", false},
      {"x ", false},       {"bin /y", false},   {"data/x./y", false},    {"console.txt", true},
      {"con1", true},      {"com0", true},      {"com10", true},         {"lpt", true},
      {"comx", true},      {"nul_", true},      {"bin/aux2.dll", true},  {"x.y", true},
      {"a .b", true},      {"prn-log/x", true}, {"data/con.d/x", false},
  };
  // Device names are refused in any case, with any extension, and in any segment, as con/x.dll and
  // data/con.d/x show. Only com and lpt followed by 1 to 9 count, so com0, com10, con1 and longer
  // names are ordinary.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    PackageSpec spec;
    EXPECT_EQ(c.valid, Parse(OneFile(c.key), &spec));
    EXPECT_EQ(c.valid ? 1u : 0u, spec.files.size());
  }
  struct NameCase {
    const char* name;
    bool valid;
  } names[] = {
      {"nul.xd", false},  {"COM3", false},   {"app.xd.", false},
      {"app.xd ", false}, {"null.xd", true}, {"com.xd", true},
  };
  // Delta names get the same device-name and trailing dot or space checks as file keys.
  for (const NameCase& c : names) {
    SCOPED_TRACE(c.name);
    PackageSpec spec;
    EXPECT_EQ(c.valid, Parse(OneFile("bin/app.dll", c.name), &spec));
  }
}

// A negative size would turn into an enormous unsigned one; the document is
// refused. A "size" that is not an integer still only drops its file.
TEST(PackageSpecTest, NegativeSizesRejectTheDocument) {
  struct Case {
    const char* name;
    const char* files;
    bool valid;
    size_t kept;
  } cases[] = {
      {"negative file size", R"({"a":{"size":-1,"hash":"h"},"b":{"size":2,"hash":"h"}})", false, 0},
      {"negative delta size",
       R"({"a":{"size":1,"hash":"h","deltas":[{"source":"nil","name":"a.xd","size":-5}]}})", false,
       0},
      {"negative size of another delta",
       R"({"a":{"size":1,"hash":"h","deltas":[{"source":"nil","name":"a.xd","size":1},
           {"source":"old","name":"o.xd","size":-1}]}})",
       false, 0},
      {"zero sizes",
       R"({"a":{"size":0,"hash":"h","deltas":[{"source":"nil","name":"a.xd","size":0}]}})", true,
       1},
      {"string size dropped", R"({"a":{"size":"-1","hash":"h"},"b":{"size":2,"hash":"h"}})", true,
       1},
      {"real size dropped", R"({"a":{"size":-1.5,"hash":"h"},"b":{"size":2,"hash":"h"}})", true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PackageSpec spec;
    // A negative size in any delta of a file, not only "nil", refuses the whole document. Zero is
    // accepted both for a file's size and for a delta's size.
    EXPECT_EQ(c.valid, Parse(std::string(R"({"head":"1.0.0.1","files":)") + c.files + "}", &spec));
    EXPECT_EQ(c.kept, spec.files.size());
  }
}

TEST(PackageSpecTest, UnsafeKeyOfADroppedFileStillRejects) {
  PackageSpec spec;
  // The key is checked even though the entry's string size would drop it, so dropping a file does
  // not let its unsafe key pass.
  EXPECT_FALSE(Parse(R"({"head":"1.0.0.1","files":{"../x":{"size":"bad"}}})", &spec));
}

}  // namespace
