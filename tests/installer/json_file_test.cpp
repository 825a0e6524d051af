/*
 * Exercises the JSON layer that the installer reads package descriptions through. LoadJsonFile
 * fills a jansson::JsonObject from disk, and the object's typed accessors, array access and member
 * iteration then hand out values. A failed load leaves different results for a file that cannot be
 * opened and for one that does not parse. The streaming parser is fed through a ParseContext whose
 * Read hands out a few bytes at a time, and copies of a JsonObject keep the parsed value alive on
 * their own.
 */
#include "installer/json_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "installer/package_spec.h"
#include "tests/support/scratch_dir.h"

namespace {

using halcyte::LoadJsonFile;
using jansson::JsonObject;
using tollivo_test::ScratchDir;
using tollivo_test::WriteWholeFile;

TEST(JsonFileTest, LoadsAndParsesASpecFile) {
  ScratchDir dir;
  std::string path = dir / "spec.json";
  // Larger than jansson's 1024-byte pieces, so the file is read in several.
  std::string files;
  // Entry i has size i, so the sizes 0 through 59 sum to 59 * 60 / 2 = 1770, the totalSize checked
  // below.
  for (int i = 0; i < 60; ++i) {
    if (i > 0) files += ",";
    files += "\"dir/file" + std::to_string(i) + ".bin\":{\"size\":" + std::to_string(i) +
             ",\"hash\":\"h\",\"deltas\":[{\"source\":\"nil\",\"name\":\"f" + std::to_string(i) +
             ".xd\",\"size\":1}]}";
  }
  ASSERT_TRUE(WriteWholeFile(path, "{\"head\":\"2.0.0.7\",\"files\":{" + files + "}}"));
  JsonObject document;
  ASSERT_TRUE(LoadJsonFile(path.c_str(), &document));
  halcyte::PackageSpec spec;
  ASSERT_TRUE(halcyte::ParseSpec(document, &spec));
  EXPECT_EQ(60u, spec.files.size());
  EXPECT_EQ(59u * 60 / 2, spec.totalSize);
  EXPECT_EQ("2.0.0.7", halcyte::FormatVersion(spec.version));
}

TEST(JsonFileTest, MissingFileKeepsTheOldValue) {
  ScratchDir dir;
  JsonObject value;
  ASSERT_TRUE(value.ParseText("{\"a\":1}"));
  // A file that cannot be opened returns false without touching the output, so the earlier object
  // survives.
  EXPECT_FALSE(LoadJsonFile((dir / "missing.json").c_str(), &value));
  EXPECT_TRUE(value.IsObject());
}

TEST(JsonFileTest, ParseErrorsLeaveNoValue) {
  ScratchDir dir;
  struct Case {
    const char* name;
    const char* text;
  } cases[] = {
      {"trailing content", "{\"a\":1} {}"},
      {"cut short", "{\"a\":[1,2"},
      {"empty file", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir / "bad.json";
    ASSERT_TRUE(WriteWholeFile(path, c.text));
    JsonObject value;
    // The preloaded value lets the check below tell a cleared output from an untouched one. Unlike
    // a missing file, text that was read but fails to parse leaves the output empty.
    ASSERT_TRUE(value.ParseText("{\"old\":1}"));
    EXPECT_FALSE(LoadJsonFile(path.c_str(), &value));
    EXPECT_TRUE(value.IsEmpty());
  }
}

TEST(JsonObjectTest, AccessorsCheckTypes) {
  JsonObject doc;
  ASSERT_TRUE(doc.ParseText(
      R"({"s":"text","size":9007199254740993,"r":1.5,"a":[1,"x"],"o":{"z":1,"y":2,"x":3}})"));
  std::string text;
  int64_t number = 0;
  JsonObject member;
  EXPECT_TRUE(doc.GetString("s", &text));
  EXPECT_EQ("text", text);
  // Accessors do not convert between kinds. A number read as a string fails, and so does a real or
  // a string read as an integer.
  EXPECT_FALSE(doc.GetString("size", &text));
  EXPECT_TRUE(doc.GetInteger("size", &number));
  EXPECT_EQ(9007199254740993LL, number);  // beyond a double's precision
  EXPECT_FALSE(doc.GetInteger("r", &number));
  EXPECT_FALSE(doc.GetInteger("s", &number));
  EXPECT_FALSE(doc.GetMember("", &member));
  EXPECT_FALSE(doc.GetMember("none", &member));

  JsonObject array;
  ASSERT_TRUE(doc.GetMember("a", &array));
  EXPECT_EQ(2u, array.ArraySize());
  JsonObject element;
  EXPECT_TRUE(array.GetAt(1, &element));
  EXPECT_TRUE(element.GetText(&text));
  EXPECT_EQ("x", text);
  EXPECT_FALSE(array.GetAt(2, &element));
  // Member lookup on an array fails rather than treating the array as an object.
  EXPECT_FALSE(array.GetMember("a", &member));

  JsonObject object;
  ASSERT_TRUE(doc.GetMember("o", &object));
  std::string order;
  for (auto it = object.Members(); !it.Done(); it.Next()) order += it.Name();
  EXPECT_EQ("zyx", order);  // document order
  // Iterating something that is not an object yields no members.
  EXPECT_TRUE(array.Members().Done());
}

TEST(JsonObjectTest, CopiesShareTheValue) {
  JsonObject member;
  {
    JsonObject doc;
    ASSERT_TRUE(doc.ParseText(R"({"o":{"k":"v"}})"));
    ASSERT_TRUE(doc.GetMember("o", &member));
  }
  // The document is gone; the member keeps its own reference.
  std::string text;
  EXPECT_TRUE(member.GetString("k", &text));
  EXPECT_EQ("v", text);
  JsonObject copy = member;
  // Reset drops only this handle's reference, so the copy still reads the value.
  member.Reset();
  EXPECT_TRUE(copy.GetString("k", &text));
}

// Hands out a text in small pieces, then ends or fails.
class PiecesContext : public JsonObject::ParseContext {
 public:
  PiecesContext(std::string text, bool failAtEnd) : text_(std::move(text)), fail_(failAtEnd) {}
  size_t Read(void* buffer, size_t size) override {
    // Once all the text is handed out, Read reports the end with 0, or with kReadError when the
    // context was built to fail.
    if (pos_ == text_.size()) return fail_ ? kReadError : 0;
    // At most 3 bytes are handed out per call, however large the buffer, so tokens are split
    // across reads.
    size_t n = std::min<size_t>(std::min<size_t>(size, 3), text_.size() - pos_);
    std::memcpy(buffer, text_.data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  std::string text_;
  bool fail_;
  size_t pos_ = 0;
};

TEST(JsonObjectTest, ParseFromPiecesAndReadErrors) {
  JsonObject value;
  PiecesContext good(R"({"head":"1.0.0.0","n":[1,2,3]})", false);
  EXPECT_TRUE(value.Parse(good));
  EXPECT_TRUE(value.IsObject());
  // A read error fails the parse even though the text read so far is a
  // complete document.
  PiecesContext failing(R"({"head":"1.0.0.0"})", true);
  EXPECT_FALSE(value.Parse(failing));
  // The failed parse empties the value even though the previous Parse had set it.
  EXPECT_TRUE(value.IsEmpty());
}

}  // namespace
