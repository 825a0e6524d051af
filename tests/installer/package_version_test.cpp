#include "installer/package_version.h"

#include <gtest/gtest.h>

namespace {

using halcyte::FormatVersion;
using halcyte::ParseVersion;

TEST(PackageVersionTest, ParsesFourFields) {
  struct Case {
    const char* text;
    uint64_t version;
  } cases[] = {
      {"1.2.3.4", 0x0001000200030004ull},
      {"0.0.0.0", 0},
      {"65535.65535.65535.65535", 0xFFFFFFFFFFFFFFFFull},
      {"  7.+8.9.10", 0x000700080009000Aull},  // atoi rules per field
      {"1.2.3.4.5", 0x0001000200030004ull},    // a fifth field is ignored
      {"1.2.3.", 0x0001000200030000ull},       // no digits give 0
      {"1.x.3.4", 0x0001000000030004ull},
      {"1.2.3", 0},  // two dots
      {"1234", 0},
      {"", 0},
      {"1.2.65536.0", 0x0001000300000000ull},   // spills into the field above
      {"1.2.3.-1", 0x0001000200030000ull - 1},  // borrows from the field above
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.version, ParseVersion(c.text));
  }
  EXPECT_EQ(0u, ParseVersion(nullptr));
}

TEST(PackageVersionTest, HugeFieldsDoNotOverflowTheParser) {
  // Saturates like a 32-bit strtol: 2147483647 << 48 wraps in 64 bits.
  EXPECT_EQ(0xFFFF000000000000ull, ParseVersion("99999999999999.0.0.0"));
}

TEST(PackageVersionTest, FormatsAndRoundTrips) {
  EXPECT_EQ("1.2.3.4", FormatVersion(0x0001000200030004ull));
  EXPECT_EQ("0.0.0.0", FormatVersion(0));
  EXPECT_EQ("65535.0.1.65535", FormatVersion(0xFFFF00000001FFFFull));
  for (const char* text : {"1.0.0.0", "10.20.30.40", "65535.65535.65535.65535"}) {
    EXPECT_EQ(text, FormatVersion(ParseVersion(text)));
  }
}

}  // namespace
