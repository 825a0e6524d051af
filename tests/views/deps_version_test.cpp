// The drawing libraries linked here are the patched builds recorded in
// cmake/deps-versions.txt: cairo, pixman and libpng report the recorded
// upstream versions at run time, and libpng's matches its headers.
#include <cairo.h>
#include <gtest/gtest.h>
#include <pixman.h>
#include <png.h>

#include "tests/support/deps_versions.h"

namespace {

using tollivo_test::RecordedUpstreamVersion;

TEST(DepsVersionTest, CairoPixmanAndLibpngMatchTheRecordedVersions) {
  struct Row {
    const char* package;
    const char* reported;
  } rows[] = {
      {"cairo", cairo_version_string()},
      {"pixman", pixman_version_string()},
      {"libpng1.6", png_get_libpng_ver(nullptr)},
  };
  for (const Row& row : rows) {
    std::string recorded = RecordedUpstreamVersion(row.package);
    ASSERT_FALSE(recorded.empty()) << row.package;
    ASSERT_NE(nullptr, row.reported) << row.package;
    EXPECT_EQ(recorded, row.reported) << row.package;
  }
  EXPECT_STREQ(PNG_LIBPNG_VER_STRING, png_get_libpng_ver(nullptr));
}

}  // namespace
