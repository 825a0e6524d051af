// The libraries the installation engine links (JSON, signatures) are the
// patched builds recorded in cmake/deps-versions.txt: each reports the
// recorded upstream version at run time.
#include <gtest/gtest.h>
#include <jansson.h>
#include <sodium.h>

#include "tests/support/deps_versions.h"

namespace {

using tollivo_test::RecordedUpstreamVersion;

TEST(DepsVersionTest, JanssonAndLibsodiumMatchTheRecordedVersions) {
  struct Row {
    const char* package;
    const char* reported;
  } rows[] = {
      {"jansson", jansson_version_str()},
      {"libsodium", sodium_version_string()},
  };
  for (const Row& row : rows) {
    std::string recorded = RecordedUpstreamVersion(row.package);
    ASSERT_FALSE(recorded.empty()) << row.package;
    ASSERT_NE(nullptr, row.reported) << row.package;
    EXPECT_EQ(recorded, row.reported) << row.package;
  }
  // And the headers they were compiled with.
  EXPECT_EQ(RecordedUpstreamVersion("jansson"), JANSSON_VERSION);
  EXPECT_EQ(RecordedUpstreamVersion("libsodium"), SODIUM_VERSION_STRING);
}

}  // namespace
