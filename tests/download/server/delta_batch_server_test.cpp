// DeltaBatch against the loopback fault server (see server_test_support.h):
// several block downloads in one multi handle, each with its own index and
// resume, a failure that ends one file only, and progress over all of them.
#include "download/delta_batch.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "download/block_index.h"
#include "server_test_support.h"

namespace tessweb {
namespace {

using namespace testing_support;
using tollivo_test::ReadWholeFile;
using tollivo_test::ScratchDir;

constexpr uint64_t kTen = 10 * kBlockSize - 1000;  // ten.bin
constexpr uint64_t kTwo = kBlockSize + 100;         // two.bin
// Steps after which a condition that should hold long before is given up:
// generous (each step waits at most 5 ms on the sockets), never a timing.
constexpr int kManySteps = 200000;

// Posts a rule (JSON) to the fault server's control endpoint.
bool Control(const std::string& json) {
  CURL* h = curl_easy_init();
  if (!h) return false;
  std::string url = std::string(ServerBase()) + "/__control";
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, json.c_str());
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  bool ok = curl_easy_perform(h) == CURLE_OK;
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(h);
  return ok && status == 200;
}

// Block numbers marked in `path`'s index; empty when it has none or it is
// not valid.
std::set<uint32_t> MarkedBlocks(const std::string& path) {
  std::string data = ReadWholeFile(path + kIndexSuffix);
  std::set<uint32_t> out;
  if (data.size() != kIndexSize) return out;
  BlockIndex index(reinterpret_cast<uint8_t*>(&data[0]));
  if (!index.IsValid()) return out;
  uint32_t blocks = BlockCount(index.Size());
  for (uint32_t i = 0; i < blocks; ++i) {
    if (index.IsComplete(i)) out.insert(i);
  }
  return out;
}

// Ranges of GET requests for `path` in the server log lines after the first
// `skip` lines.
std::vector<std::string> GetRanges(const std::string& path, size_t skip) {
  ScratchDir dir;
  std::string file = dir / "log.txt";
  HttpCaching http;
  std::vector<std::string> out;
  if (http.Fetch(nullptr, (std::string(ServerBase()) + "/__log").c_str(), file.c_str()) != 0)
    return out;
  std::string log = ReadWholeFile(file);
  size_t line = 0, begin = 0;
  while (begin < log.size()) {
    size_t end = log.find('\n', begin);
    if (end == std::string::npos) end = log.size();
    std::string text = log.substr(begin, end - begin);
    if (line++ >= skip && LogField(text, "path") == path && LogField(text, "method") == "GET")
      out.push_back(LogField(text, "range"));
    begin = end + 1;
  }
  return out;
}

size_t LogLines() {
  ScratchDir dir;
  std::string file = dir / "log.txt";
  HttpCaching http;
  if (http.Fetch(nullptr, (std::string(ServerBase()) + "/__log").c_str(), file.c_str()) != 0)
    return 0;
  std::string log = ReadWholeFile(file);
  size_t n = 0;
  for (char c : log) n += c == '\n';
  return n;
}

std::string RangeOf(uint32_t block, uint64_t size) {
  uint64_t first = block * kBlockSize;
  uint64_t last = first + kBlockSize < size ? first + kBlockSize - 1 : size - 1;
  return "bytes=" + std::to_string(first) + "-" + std::to_string(last);
}

class DeltaBatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_TEST_SERVER();
    ASSERT_TRUE(Control("{\"action\": \"clear\"}"));
  }
  void TearDown() override {
    if (ServerBase()) Control("{\"action\": \"clear\"}");
  }
  DeltaBatch::File File(const std::string& served, const std::string& target, uint64_t size) {
    DeltaBatch::File f;
    f.url = std::string(ServerBase()) + served;
    f.path = dir / target;
    f.size = size;
    return f;
  }
  // Steps until `done` holds or the batch is empty; ends collected.
  template <typename Done>
  bool StepUntil(DeltaBatch* batch, Done done, int steps = kManySteps) {
    for (int i = 0; i < steps; ++i) {
      if (done()) return true;
      if (batch->in_flight() == 0) return done();
      batch->Step(&ended);
      if (batch->LastStepIdle()) ::Sleep(1);
    }
    return done();
  }

  ScratchDir dir;
  std::vector<DeltaBatch::Ended> ended;
};

// Three single-block files that each send their first 1000 bytes and then
// stall: the progress is their sum, and Close ends all three.
TEST_F(DeltaBatchTest, ProgressSumsTheFilesInFlight) {
  DeltaBatch batch;
  const char* names[] = {"big.bin", "gz.txt", "page.txt"};
  uint64_t total = 0;
  for (size_t i = 0; i < 3; ++i) {
    std::string served = std::string("/__fault/stall:after=1000/") + names[i];
    uint64_t size = ServedFile(names[i]).size();
    total += size;
    ASSERT_TRUE(batch.Add(File(served, names[i], size), i));
  }
  // Stalled transfers make every step wait its 5 ms: a few thousand steps
  // are many seconds, far beyond what 3000 bytes on loopback need.
  EXPECT_TRUE(StepUntil(&batch, [&] { return batch.GetProgress() == 3000; }, 3000))
      << batch.GetProgress();
  EXPECT_TRUE(ended.empty());
  EXPECT_EQ(3, batch.in_flight());
  batch.Close();
  EXPECT_EQ(0, batch.in_flight());
  EXPECT_EQ(0u, batch.GetProgress());
  EXPECT_LT(3000u, total);  // the stalls, not the sizes, gave 3000
}

// More files than fit at once all complete, each byte-identical, and each
// ends exactly once with its own tag.
TEST_F(DeltaBatchTest, EveryFileCompletesOnce) {
  DeltaBatch batch;
  struct Item {
    const char* served;
    uint64_t size;
  } items[] = {{"ten.bin", kTen},    {"two.bin", kTwo},   {"b4m.bin", kBlockSize},
               {"b4m1.bin", kBlockSize + 1}, {"big.bin", 300000}, {"page.txt", 0},
               {"gz.txt", 0},        {"empty.bin", 0}};
  for (Item& item : items) {
    if (item.size == 0) item.size = ServedFile(item.served).size();
  }
  size_t next = 0;
  std::vector<int> results(sizeof(items) / sizeof(items[0]), 99);
  for (int i = 0; i < kManySteps && (next < results.size() || batch.in_flight() > 0); ++i) {
    while (batch.HasRoom() && next < results.size()) {
      ASSERT_TRUE(batch.Add(File(std::string("/") + items[next].served,
                                 std::string("out") + std::to_string(next), items[next].size),
                            next));
      ++next;
    }
    EXPECT_LE(batch.in_flight(), DeltaBatch::kMaxInFlight);
    ended.clear();
    batch.Step(&ended);
    for (const DeltaBatch::Ended& e : ended) {
      ASSERT_LT(e.tag, results.size());
      EXPECT_EQ(99, results[e.tag]) << "ended twice: " << e.tag;
      results[e.tag] = e.result;
    }
  }
  for (size_t i = 0; i < results.size(); ++i) {
    EXPECT_EQ(BlockDownloader::kComplete, results[i]) << items[i].served;
    EXPECT_TRUE(ReadWholeFile(dir / ("out" + std::to_string(i))) ==
                ServedFile(items[i].served))
        << items[i].served;
    EXPECT_FALSE(FileExists((dir / ("out" + std::to_string(i))).append(kIndexSuffix).c_str()));
  }
}

// Two multi-block files are stopped with some blocks marked (the later ones
// stall); a new batch resumes each from its own index and asks no marked
// block again.
TEST_F(DeltaBatchTest, EachFileResumesFromItsOwnIndex) {
  ASSERT_TRUE(Control("{\"action\": \"add\", \"path\": \"/ten.bin\", \"fault\": \"stall\", "
                      "\"method\": \"GET\", \"range_from\": " +
                      std::to_string(2 * kBlockSize) + "}"));
  ASSERT_TRUE(Control("{\"action\": \"add\", \"path\": \"/two.bin\", \"fault\": \"stall\", "
                      "\"method\": \"GET\", \"range_from\": " +
                      std::to_string(kBlockSize) + "}"));
  const std::string ten = dir / "ten.bin", two = dir / "two.bin";
  {
    DeltaBatch batch;
    ASSERT_TRUE(batch.Add(File("/ten.bin", "ten.bin", kTen), 0));
    ASSERT_TRUE(batch.Add(File("/two.bin", "two.bin", kTwo), 1));
    EXPECT_TRUE(StepUntil(&batch, [&] {
      return MarkedBlocks(ten) == std::set<uint32_t>{0, 1} &&
             MarkedBlocks(two) == std::set<uint32_t>{0};
    }));
    EXPECT_EQ(3 * kBlockSize, batch.GetProgress());
    EXPECT_TRUE(ended.empty());
    batch.Close();
  }
  EXPECT_EQ((std::set<uint32_t>{0, 1}), MarkedBlocks(ten));
  EXPECT_EQ((std::set<uint32_t>{0}), MarkedBlocks(two));
  ASSERT_TRUE(Control("{\"action\": \"clear\"}"));
  size_t skip = LogLines();
  {
    DeltaBatch batch;
    ASSERT_TRUE(batch.Add(File("/ten.bin", "ten.bin", kTen), 0));
    ASSERT_TRUE(batch.Add(File("/two.bin", "two.bin", kTwo), 1));
    EXPECT_TRUE(StepUntil(&batch, [&] { return ended.size() == 2; }));
  }
  ASSERT_EQ(2u, ended.size());
  for (const DeltaBatch::Ended& e : ended) EXPECT_EQ(BlockDownloader::kComplete, e.result);
  EXPECT_TRUE(ReadWholeFile(ten) == ServedFile("ten.bin"));
  EXPECT_TRUE(ReadWholeFile(two) == ServedFile("two.bin"));
  // Blocks 2-9 once each (the two connections' requests may reach the
  // server in either order).
  std::vector<std::string> asked = GetRanges("/ten.bin", skip);
  std::multiset<std::string> tenAsked(asked.begin(), asked.end());
  std::multiset<std::string> expected;
  for (uint32_t i = 2; i < 10; ++i) expected.insert(RangeOf(i, kTen));
  EXPECT_EQ(expected, tenAsked);
  EXPECT_EQ(std::vector<std::string>{RangeOf(1, kTwo)}, GetRanges("/two.bin", skip));
}

// A file that fails ends alone with its code; the file beside it goes on,
// and when the caller then closes the batch its marked blocks stay.
TEST_F(DeltaBatchTest, AFailingFileEndsAloneAndTheOthersKeepTheirBlocks) {
  ASSERT_TRUE(Control("{\"action\": \"add\", \"path\": \"/ten.bin\", \"fault\": \"stall\", "
                      "\"method\": \"GET\", \"range_from\": " +
                      std::to_string(2 * kBlockSize) + "}"));
  const std::string ten = dir / "ten.bin";
  DeltaBatch batch;
  ASSERT_TRUE(batch.Add(File("/ten.bin", "ten.bin", kTen), 0));
  ASSERT_TRUE(StepUntil(&batch, [&] { return MarkedBlocks(ten) == std::set<uint32_t>{0, 1}; }));
  // A status without a Content-Range: the block cannot be placed (-6).
  ASSERT_TRUE(batch.Add(File("/__fault/status:code=500/ten.bin", "bad.bin", kTen), 1));
  EXPECT_TRUE(StepUntil(&batch, [&] { return !ended.empty(); }));
  ASSERT_EQ(1u, ended.size());
  EXPECT_EQ(1u, ended[0].tag);
  EXPECT_GT(0, ended[0].result);
  EXPECT_EQ(1, batch.in_flight());
  batch.Close();
  EXPECT_EQ((std::set<uint32_t>{0, 1}), MarkedBlocks(ten));
  std::string kept = ReadWholeFile(ten);
  ASSERT_EQ(kTen, kept.size());
  EXPECT_TRUE(kept.compare(0, 2 * kBlockSize, ServedFile("ten.bin"), 0, 2 * kBlockSize) == 0);
}

}  // namespace
}  // namespace tessweb
