// Block buffering and the parts of the transfer objects that need no server.
#include "download/block.h"

#include <gtest/gtest.h>

#include <string>

#include "download/block_connection.h"
#include "download/block_downloader.h"
#include "download/block_index.h"
#include "download/http_caching.h"

namespace tessweb {
namespace {

TEST(BlockTest, GrowsInWholeBlocksAndKeepsTheBuffer) {
  Block block;
  EXPECT_EQ(3u, block.Write("abc", 3));
  EXPECT_EQ(kBlockSize, block.capacity());
  std::string rest(kBlockSize - 3, 'x');
  EXPECT_EQ(rest.size(), block.Write(rest.data(), rest.size()));
  EXPECT_EQ(kBlockSize, block.capacity());  // a full block fits the first allocation
  EXPECT_EQ(kBlockSize, block.size());
  EXPECT_EQ(1u, block.Write("y", 1));
  EXPECT_EQ(2 * kBlockSize, block.capacity());
  EXPECT_EQ(std::string("abcx"), std::string(block.data(), 4));

  block.ParseHeaderLine("K: v\r\n", 6);
  block.Clear();
  EXPECT_EQ(0u, block.size());
  EXPECT_TRUE(block.headers.empty());
  EXPECT_EQ(2 * kBlockSize, block.capacity());
}

TEST(BlockTest, RefusesBytesBeyondItsLimit) {
  Block block;
  block.SetLimit(10);
  EXPECT_EQ(6u, block.Write("012345", 6));
  EXPECT_FALSE(block.overflowed());
  EXPECT_EQ(0u, block.Write("6789A", 5));  // would make 11
  EXPECT_TRUE(block.overflowed());
  EXPECT_EQ(6u, block.size());
  block.Clear();
  EXPECT_FALSE(block.overflowed());
  EXPECT_EQ(10u, block.Write("0123456789", 10));  // exactly the limit
  block.SetLimit(0);
  block.Clear();
  EXPECT_EQ(0u, block.Write("x", 1));
}

// With a limit (a block's length) the buffer is exactly that large, so many
// small replies in flight at once hold only their own sizes; Release gives
// it back.
TEST(BlockTest, BufferOfALimitedReplyIsItsLimitAndReleaseFreesIt) {
  Block block;
  block.SetLimit(5000);
  EXPECT_EQ(3u, block.Write("abc", 3));
  EXPECT_EQ(5000u, block.capacity());
  std::string rest(4997, 'x');
  EXPECT_EQ(rest.size(), block.Write(rest.data(), rest.size()));
  EXPECT_EQ(5000u, block.capacity());
  block.Release();
  EXPECT_EQ(0u, block.capacity());
  EXPECT_EQ(0u, block.size());
  EXPECT_EQ(nullptr, block.data());
  block.SetLimit(kBlockSize);
  EXPECT_EQ(1u, block.Write("y", 1));  // usable again after Release
  EXPECT_EQ(kBlockSize, block.capacity());
  EXPECT_EQ('y', block.data()[0]);
}

TEST(HttpCachingTest, WithoutHandle) {
  HttpCaching http;
  EXPECT_EQ(HttpCaching::kFailed, http.Perform());
  EXPECT_FALSE(http.SetUrl("http://127.0.0.1/"));
  http.Reset();  // nothing to do
  ASSERT_TRUE(http.Open());
  EXPECT_FALSE(http.SetUrl(nullptr));
  EXPECT_TRUE(http.SetUrl("http://127.0.0.1/"));
  http.Close();
  http.Close();  // idempotent
  EXPECT_EQ(nullptr, http.easy());
}

TEST(HttpCachingTest, LibcurlUsesSchannelAndZlib) {
  // https relies on the system's certificate store; gzip on zlib.
  std::string version = curl_version();
  EXPECT_NE(std::string::npos, version.find("Schannel")) << version;
  EXPECT_NE(std::string::npos, version.find("zlib")) << version;
}

TEST(BlockConnectionTest, StartsOnce) {
  BlockConnection c;
  uint32_t received = 7;
  EXPECT_EQ(BlockConnection::kIdle, c.Poll(&received));
  EXPECT_EQ(0u, received);
  c.request().SetHeader("Range", "bytes=0-0");
  EXPECT_TRUE(c.Start("http://127.0.0.1:1/x", false));
  EXPECT_FALSE(c.Start("http://127.0.0.1:1/x", false));
  c.Reset();
  EXPECT_FALSE(c.started());
  EXPECT_EQ("bytes=0-0", c.request().headers["Range"]);  // kept for a retry
}

TEST(BlockDownloaderTest, NeedsUrlAndPath) {
  BlockDownloader d;
  EXPECT_EQ(0u, d.GetProgress());
  EXPECT_EQ(BlockDownloader::kRequestFailed, d.Step());
  d.url = "http://127.0.0.1:1/x";
  EXPECT_EQ(BlockDownloader::kRequestFailed, d.Step());
  d.path = "C:\\unused";
  EXPECT_EQ(BlockDownloader::kContinue, d.Step());
  EXPECT_EQ(BlockDownloader::kProbing, d.state());
  d.Close();
  EXPECT_EQ(BlockDownloader::kNew, d.state());
  EXPECT_TRUE(d.url.empty());
  EXPECT_EQ(BlockDownloader::kUnknownSize, d.size);
}

}  // namespace
}  // namespace tessweb
