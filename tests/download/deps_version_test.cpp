// The transfer libraries linked here are the patched builds recorded in
// cmake/deps-versions.txt: libcurl and c-ares report the recorded upstream
// versions at run time (a stale library in the dependency cache, or a
// system copy picked up instead, would report another).
#include <ares.h>
#include <curl/curl.h>
#include <gtest/gtest.h>

#include "tests/support/deps_versions.h"

namespace {

using tollivo_test::RecordedUpstreamVersion;

TEST(DepsVersionTest, CurlAndCaresMatchTheRecordedVersions) {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  ASSERT_NE(nullptr, info);
  std::string curl = RecordedUpstreamVersion("curl");
  ASSERT_FALSE(curl.empty());
  EXPECT_EQ(curl, info->version);

  std::string cares = RecordedUpstreamVersion("c-ares");
  ASSERT_FALSE(cares.empty());
  EXPECT_EQ(cares, ares_version(nullptr));
  // libcurl was built against the same c-ares.
  ASSERT_NE(nullptr, info->ares);
  EXPECT_EQ(cares, info->ares);
}

TEST(DepsVersionTest, UpstreamPartOfDebianVersions) {
  using tollivo_test::UpstreamPart;
  EXPECT_EQ("7.88.1", UpstreamPart("7.88.1-10+deb12u15"));
  EXPECT_EQ("1.18.1", UpstreamPart("1.18.1-3"));
  EXPECT_EQ("3.0.11", UpstreamPart("3.0.11-dfsg-1.2"));
  EXPECT_EQ("2.0", UpstreamPart("1:2.0-1"));
  EXPECT_EQ("0.42.2", UpstreamPart("0.42.2"));
  EXPECT_EQ("", tollivo_test::RecordedUpstreamVersion("no-such-package"));
}

}  // namespace
