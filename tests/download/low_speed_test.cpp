#include "download/low_speed.h"

#include <gtest/gtest.h>

namespace tessweb {
namespace {

// The periods the installers run with: a test program may shorten them, the
// installers never do.
TEST(LowSpeedTest, InstallersKeepTheirPeriods) {
  EXPECT_EQ(8, kLowSpeedBytesPerSecond);
  EXPECT_EQ(60, BlockLowSpeedSeconds());
  EXPECT_EQ(30, FetchLowSpeedSeconds());
}

TEST(LowSpeedTest, ShortenedPeriodsStayAtLeastOneSecond) {
  SetLowSpeedPeriods(3, 0);
  EXPECT_EQ(3, BlockLowSpeedSeconds());
  EXPECT_EQ(1, FetchLowSpeedSeconds());  // 0 would switch libcurl's limit off
  SetLowSpeedPeriods(60, 30);
}

}  // namespace
}  // namespace tessweb
