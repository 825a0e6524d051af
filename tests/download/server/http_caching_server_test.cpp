// HttpCaching against the loopback fault server (see server_test_support.h).
#include "download/http_caching.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "download/low_speed.h"
#include "server_test_support.h"

namespace tessweb {
namespace {

using namespace testing_support;
using tollivo_test::ReadWholeFile;
using tollivo_test::ScratchDir;
using tollivo_test::WriteWholeFile;

// page.txt is served with this Last-Modified, and a fetched copy takes it as its file time.
constexpr int64_t kPageTime = 784887151;  // Tue, 15 Nov 1994 08:12:31 GMT

// Records the last progress report and counts the calls; setting answer to false makes the first
// call cancel the fetch.
class CountingCallback : public HttpCaching::Callback {
 public:
  bool OnProgress(const HttpCaching::Progress* progress) override {
    ++calls;
    last = *progress;
    return answer;
  }
  int calls = 0;
  bool answer = true;
  HttpCaching::Progress last = {0, 0};
};

// Each test gets its own scratch folder and HttpCaching, and SetUp runs REQUIRE_TEST_SERVER before
// any test body.
class FetchTest : public ::testing::Test {
 protected:
  void SetUp() override { REQUIRE_TEST_SERVER(); }
  std::string Url(const std::string& path) const { return std::string(ServerBase()) + path; }
  int Fetch(const std::string& path, const std::string& target,
            HttpCaching::Callback* cb = nullptr) {
    return http.Fetch(cb, Url(path).c_str(), target.c_str());
  }

  ScratchDir dir;
  HttpCaching http;
};

// The first fetch creates the missing folders and sends no If-Modified-Since. The file takes its
// time from Last-Modified, the final progress has received equal to total, and no ".part" file is
// left.
TEST_F(FetchTest, NewFileInMissingFoldersWithoutIfModifiedSince) {
  std::string target = dir / "new\\deep\\page.txt";
  CountingCallback cb;
  ASSERT_EQ(HttpCaching::kFetched, Fetch("/page.txt", target, &cb));
  std::string expected = ServedFile("page.txt");
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(expected, ReadWholeFile(target));
  EXPECT_EQ(static_cast<uint64_t>(kPageTime), FileTime(target));
  // The If-Modified-Since field is checked only when the server keeps a request log.
  if (HasRequestLog()) {
    EXPECT_EQ("null", LogField(LastLogLine("/page.txt"), "if_modified_since"));
  }
  EXPECT_GE(cb.calls, 1);
  EXPECT_EQ(expected.size(), cb.last.received);
  EXPECT_EQ(expected.size(), cb.last.total);
  EXPECT_FALSE(FileExists((target + ".part").c_str()));
}

TEST_F(FetchTest, NotModifiedLeavesTheFileAlone) {
  std::string target = dir / "page.txt";
  ASSERT_EQ(HttpCaching::kFetched, Fetch("/page.txt", target));
  // The second fetch sends the stored file time as If-Modified-Since, and the 304 reply leaves the
  // contents and the time as they were.
  ASSERT_EQ(HttpCaching::kNotModified, Fetch("/page.txt", target));
  if (HasRequestLog()) {
    std::string line = LastLogLine("/page.txt");
    EXPECT_EQ("Tue, 15 Nov 1994 08:12:31 GMT", LogField(line, "if_modified_since"));
    EXPECT_EQ("304", LogField(line, "status"));
  }
  EXPECT_EQ(ServedFile("page.txt"), ReadWholeFile(target));
  EXPECT_EQ(static_cast<uint64_t>(kPageTime), FileTime(target));
  EXPECT_FALSE(FileExists((target + ".part").c_str()));
}

TEST_F(FetchTest, ShorterBodyReplacesLongerOldFile) {
  std::string target = dir / "page.txt";
  // The old file is longer than page.txt, so the new body must replace it whole and not overwrite
  // only its start.
  ASSERT_TRUE(WriteWholeFile(target, std::string(20000, 'x')));
  // 700000000 is earlier than kPageTime, so the server sends the full body instead of a 304.
  ASSERT_TRUE(SetFileTimeTo(target, 700000000));
  ASSERT_EQ(HttpCaching::kFetched, Fetch("/page.txt", target));
  EXPECT_EQ(ServedFile("page.txt"), ReadWholeFile(target));
  EXPECT_EQ(static_cast<uint64_t>(kPageTime), FileTime(target));
}

TEST_F(FetchTest, WithoutLastModifiedTheFileGetsTheCompletionTime) {
  std::string target = dir / "page.txt";
  uint64_t before = static_cast<uint64_t>(std::time(nullptr));
  ASSERT_EQ(HttpCaching::kFetched, Fetch("/__fault/no_last_modified/page.txt", target));
  uint64_t after = static_cast<uint64_t>(std::time(nullptr));
  EXPECT_GE(FileTime(target), before);
  // The one-second slack covers a stored time that falls in a later second than the last std::time
  // reading.
  EXPECT_LE(FileTime(target), after + 1);
}

class FetchFailureTest : public FetchTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(FetchFailureTest, KeepsThePreviousFile) {
  std::string target = dir / "kept.txt";
  ASSERT_TRUE(WriteWholeFile(target, "previous contents"));
  ASSERT_TRUE(SetFileTimeTo(target, 700000000));
  // On every fault listed below, the earlier contents and file time stay and no ".part" file
  // remains.
  EXPECT_EQ(HttpCaching::kFetchFailed, Fetch(GetParam(), target));
  EXPECT_EQ("previous contents", ReadWholeFile(target));
  EXPECT_EQ(700000000u, FileTime(target));
  EXPECT_FALSE(FileExists((target + ".part").c_str()));
}

// The cases are a missing file, explicit 404 and 500 statuses, a drop after 1000 bytes, a close
// before any data, and six redirects, one more than the five that are followed.
INSTANTIATE_TEST_SUITE_P(Faults, FetchFailureTest,
                         ::testing::Values("/missing.txt", "/__fault/status:code=404/page.txt",
                                           "/__fault/status:code=500/page.txt",
                                           "/__fault/drop:after=1000/big.bin",
                                           "/__fault/close/big.bin", "/__redirect/6/page.txt"));

TEST_F(FetchTest, StalledServerEndsAtTheLowSpeedLimit) {
  // A two-second period keeps the case short; the server holds the reply
  // far longer, so only the low-speed limit ends the transfer before the
  // server does.
  const long period = FetchLowSpeedSeconds();
  // SetLowSpeedPeriods sets both periods at once, so the block period is passed back unchanged.
  // The fetch period is restored right after Fetch, before any expectation can end the test.
  SetLowSpeedPeriods(BlockLowSpeedSeconds(), 2);
  const std::string path = "/__fault/stall:after=100,seconds=180/big.bin";
  std::string target = dir / "stalled.bin";
  int result = Fetch(path, target);
  SetLowSpeedPeriods(BlockLowSpeedSeconds(), period);
  EXPECT_EQ(HttpCaching::kFetchFailed, result);
  EXPECT_FALSE(FileExists(target.c_str()));
  EXPECT_FALSE(FileExists((target + ".part").c_str()));
  // The stall's end record must name the client, after at least the two-second period, and not the
  // server's own 180 seconds.
  std::string end = LastStallEnd(path);
  EXPECT_EQ("client", LogField(end, "by")) << end;
  EXPECT_GE(std::atof(LogField(end, "seconds").c_str()), 2.0) << end;
}

TEST_F(FetchTest, CallbackCancelsAfterOneStep) {
  std::string target = dir / "cancel.bin";
  CountingCallback cb;
  cb.answer = false;
  EXPECT_EQ(HttpCaching::kCancelled, Fetch("/big.bin", target, &cb));
  // Answering false on the first progress call cancels the fetch after exactly one report, and
  // neither the target nor a ".part" file is created.
  EXPECT_EQ(1, cb.calls);
  EXPECT_FALSE(FileExists(target.c_str()));
  EXPECT_FALSE(FileExists((target + ".part").c_str()));
  // The abandoned transfer does not disturb the next one.
  EXPECT_EQ(HttpCaching::kFetched, Fetch("/big.bin", target));
  EXPECT_EQ(ServedFile("big.bin"), ReadWholeFile(target));
}

TEST_F(FetchTest, FollowsUpToFiveRedirects) {
  std::string target = dir / "r.txt";
  // In "1:301" the number after the colon sets the redirect status; "/__redirect/5/" makes five
  // hops, which still succeeds, while six fails in the failure table.
  EXPECT_EQ(HttpCaching::kFetched, Fetch("/__redirect/1:301/page.txt", target));
  EXPECT_EQ(ServedFile("page.txt"), ReadWholeFile(target));
  ASSERT_TRUE(RemoveFile(target.c_str()));
  EXPECT_EQ(HttpCaching::kFetched, Fetch("/__redirect/5/page.txt", target));
  EXPECT_EQ(ServedFile("page.txt"), ReadWholeFile(target));
}

TEST_F(FetchTest, GzipBodyIsDecoded) {
  std::string target = dir / "gz.txt";
  EXPECT_EQ(HttpCaching::kFetched, Fetch("/__gzip/gz.txt", target));
  EXPECT_EQ(ServedFile("gz.txt"), ReadWholeFile(target));
}

TEST_F(FetchTest, MissingContentLength) {
  std::string target = dir / "nolen.bin";
  CountingCallback cb;
  EXPECT_EQ(HttpCaching::kFetched, Fetch("/__fault/no_length/big.bin", target, &cb));
  EXPECT_EQ(ServedFile("big.bin"), ReadWholeFile(target));
  // Without Content-Length the progress total stays 0 while the whole body is still stored.
  EXPECT_EQ(0u, cb.last.total);
}

TEST_F(FetchTest, BodyBeyondTheLimitIsNotStored) {
  std::string page = ServedFile("page.txt");
  ASSERT_FALSE(page.empty());
  std::string target = dir / "capped.txt";
  ASSERT_TRUE(WriteWholeFile(target, "earlier"));
  struct Row {
    const char* path;
    uint64_t limit;
    int result;
  } rows[] = {
      {"/page.txt", page.size(), HttpCaching::kFetched},  // exactly at the limit
      {"/page.txt", page.size() - 1, HttpCaching::kFetchFailed},
      // The limit counts decoded bytes: a small compressed body that
      // unpacks beyond it is refused too.
      {"/__gzip/page.txt", page.size() - 1, HttpCaching::kFetchFailed},
      {"/__fault/no_length/page.txt", page.size() - 1, HttpCaching::kFetchFailed},
  };
  for (const Row& row : rows) {
    // The target is rewritten with an old time before each row, so a refused row is seen to leave
    // "earlier" in place.
    ASSERT_TRUE(WriteWholeFile(target, "earlier"));
    ASSERT_TRUE(SetFileTimeTo(target, 700000000));
    EXPECT_EQ(row.result, http.Fetch(nullptr, Url(row.path).c_str(), target.c_str(), row.limit))
        << row.path << " " << row.limit;
    EXPECT_EQ(row.result == HttpCaching::kFetched ? page : "earlier", ReadWholeFile(target))
        << row.path;
    EXPECT_FALSE(FileExists((target + ".part").c_str())) << row.path;
  }
}

TEST_F(FetchTest, FileThatCannotBeCreated) {
  std::string blocker = dir / "file";
  ASSERT_TRUE(WriteWholeFile(blocker, "x"));
  // A regular file where a folder is needed makes creation fail with kFileError; a null URL gives
  // kFetchFailed instead.
  EXPECT_EQ(HttpCaching::kFileError, Fetch("/page.txt", blocker + "\\below.txt"));
  EXPECT_EQ(HttpCaching::kFetchFailed, http.Fetch(nullptr, nullptr, blocker.c_str()));
}

// Raw transfers: Perform's result codes and the response it fills.
class CountingResponse : public HttpResponse {
 public:
  // Counts body bytes without storing them, and takes each chunk by returning its full length.
  size_t Write(const char* data, size_t length) override {
    bytes += length;
    return length;
  }
  uint64_t bytes = 0;
};

class PerformTest : public FetchTest {
 protected:
  int Run(const std::string& url, HttpRequest* request, HttpResponse* response,
          long low_speed_time = 0) {
    // Run drives one raw transfer: Open, Reset, SetUrl and options, then SetTransfer, then Perform
    // polled with 5 ms socket waits until it stops returning kRunning. A low_speed_time of 0
    // leaves the low-speed limit unset, and 99 marks an Open failure.
    if (!http.Open()) return 99;
    http.Reset();
    http.SetUrl(url.c_str());
    curl_easy_setopt(http.easy(), CURLOPT_FOLLOWLOCATION, 1L);
    if (low_speed_time) {
      curl_easy_setopt(http.easy(), CURLOPT_LOW_SPEED_LIMIT, 8L);
      curl_easy_setopt(http.easy(), CURLOPT_LOW_SPEED_TIME, low_speed_time);
    }
    http.SetTransfer(request, response);
    int r;
    while ((r = http.Perform()) == HttpCaching::kRunning) http.WaitSockets(5);
    // Calling Perform again after it finishes must return the same result and start nothing new.
    EXPECT_EQ(r, http.Perform());  // a finished transfer keeps its result
    return r;
  }
};

TEST_F(PerformTest, ResultCodes) {
  HttpRequest request;
  CountingResponse ok;
  EXPECT_EQ(HttpCaching::kDone, Run(Url("/big.bin"), &request, &ok));
  EXPECT_EQ(200, ok.status);
  EXPECT_EQ((1u << 16) | 1u, ok.version);
  EXPECT_EQ(ServedFile("big.bin").size(), ok.bytes);

  CountingResponse partial;
  EXPECT_EQ(HttpCaching::kPartial,
            Run(Url("/__fault/drop:after=1000/big.bin"), &request, &partial));
  EXPECT_EQ(1000u, partial.bytes);

  CountingResponse nothing;
  EXPECT_EQ(HttpCaching::kFailed, Run(Url("/__fault/close/big.bin"), &request, &nothing));

  CountingResponse slow;
  // The stall outlasts the two-second low-speed period, so the transfer ends as kTimedOut rather
  // than kFailed.
  EXPECT_EQ(HttpCaching::kTimedOut,
            Run(Url("/__fault/stall:after=10,seconds=20/big.bin"), &request, &slow, 2));

  CountingResponse refused;
  // Nothing listens on port 1, so the refused connection gives kFailed.
  EXPECT_EQ(HttpCaching::kFailed, Run("http://127.0.0.1:1/x", &request, &refused));
}

TEST_F(PerformTest, NullResponseAbortsTheTransfer) {
  HttpRequest request;
  // A null response makes the transfer end as kFailed.
  EXPECT_EQ(HttpCaching::kFailed, Run(Url("/big.bin"), &request, nullptr));
}

TEST_F(PerformTest, RedirectKeepsOnlyTheLastHeaders) {
  HttpRequest request;
  CountingResponse r;
  EXPECT_EQ(HttpCaching::kDone, Run(Url("/__redirect/1:301/page.txt"), &request, &r));
  EXPECT_EQ(200, r.status);
  // The 301's Location header is gone after the redirect, and only the final response's headers
  // remain.
  EXPECT_FALSE(r.HasHeader("Location"));
  EXPECT_TRUE(r.HasHeader("Content-Length"));
}

TEST_F(PerformTest, HeaderLinesOfLength2046AndMoreAreNotSent) {
  // "Range" + value: 5 + 2041 = 2046 bytes is dropped, 2045 is sent.
  std::string range = "bytes=0-9";
  HttpRequest request;
  CountingResponse sent;
  // "bytes=0-9" padded with spaces to a 2040-character value is still sent; the server reads it as
  // bytes 0-9 and answers 206 with 10 bytes.
  request.SetHeader("Range", range + std::string(2040 - range.size(), ' '));
  ASSERT_EQ(HttpCaching::kDone, Run(Url("/big.bin"), &request, &sent));
  EXPECT_EQ(206, sent.status);
  EXPECT_EQ(10u, sent.bytes);

  CountingResponse dropped;
  // With one more space the header is not sent, so the server logs no range and returns the whole
  // file with 200.
  request.SetHeader("Range", range + std::string(2041 - range.size(), ' '));
  ASSERT_EQ(HttpCaching::kDone, Run(Url("/big.bin"), &request, &dropped));
  EXPECT_EQ(200, dropped.status);
  EXPECT_EQ("null", LogField(LastLogLine("/big.bin"), "range"));
}

}  // namespace
}  // namespace tessweb
