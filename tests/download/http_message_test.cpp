/*
 * These tests feed HttpResponse one header line at a time and check the fields it fills: status
 * and version from a status line, a map of name-to-value headers, and the Content-Length,
 * Last-Modified and Content-Range values derived from that map. A recognised status line starts a
 * new response, so only the headers after the last one remain. Lines that are neither a status
 * line nor a "name: value" header leave the response unchanged. The parameterised tables list
 * which status lines are recognised and which Content-Range values yield an offset, a length and a
 * total.
 */
#include "download/http_message.h"

#include <gtest/gtest.h>

#include <cstring>

namespace tessweb {
namespace {

// Feed measures the line with strlen, so it cannot pass an embedded NUL; the NUL test calls
// ParseHeaderLine with an explicit length instead.
void Feed(HttpResponse* r, const char* line) { r->ParseHeaderLine(line, std::strlen(line)); }

TEST(HttpResponseTest, StatusLine) {
  HttpResponse r;
  Feed(&r, "HTTP/1.1 206 Partial Content\r\n");
  EXPECT_EQ(206, r.status);
  // The version packs the major number in the upper 16 bits and the minor in the lower: 1.1 gives
  // 65537 and 1.0 gives 65536.
  EXPECT_EQ((1u << 16) | 1u, r.version);
  // The reason phrase may be empty, but the space after the code must be present.
  Feed(&r, "HTTP/1.0 404 \r\n");
  EXPECT_EQ(404, r.status);
  EXPECT_EQ(1u << 16, r.version);
}

TEST(HttpResponseTest, StatusLineWithoutReasonIsIgnored) {
  HttpResponse r;
  Feed(&r, "HTTP/1.1 301 Moved\r\n");
  Feed(&r, "Location: /x\r\n");
  // There is no space after 200, so this is not taken as a status line: status stays 301 and
  // Location is not cleared.
  Feed(&r, "HTTP/1.1 200\r\n");
  EXPECT_EQ(301, r.status);
  EXPECT_TRUE(r.HasHeader("Location"));
}

struct StatusCase {
  const char* line;
  bool is_status;
};

class StatusLineTable : public ::testing::TestWithParam<StatusCase> {};

TEST_P(StatusLineTable, Recognised) {
  HttpResponse r;
  Feed(&r, GetParam().line);
  EXPECT_EQ(GetParam().is_status, r.status != 0) << GetParam().line;
}

// Rejected: a truncated prefix, a version without a minor ("HTTP/2"), lowercase "http", no space
// after the code, and a double space before it. The last row is accepted, so the version digits
// are not strictly checked.
INSTANTIATE_TEST_SUITE_P(
    Table, StatusLineTable,
    ::testing::Values(StatusCase{"HTTP/1.1 200 OK\r\n", true}, StatusCase{"HTTP/", false},
                      StatusCase{"HTTP", false}, StatusCase{"HTTP/2 200 OK\r\n", false},
                      StatusCase{"HTTP/1.1 200", false}, StatusCase{"http/1.1 200 OK\r\n", false},
                      StatusCase{"HTTP/1.1  200 OK\r\n", false}, StatusCase{"HTTP/. 1 x", true}));

TEST(HttpResponseTest, StatusLineEmptiesHeaders) {
  HttpResponse r;
  Feed(&r, "HTTP/1.1 302 Found\r\n");
  Feed(&r, "Location: /next\r\n");
  Feed(&r, "X-First: 1\r\n");
  // The blank line ends the redirect's headers; the next status line then clears them, leaving
  // only Content-Length.
  Feed(&r, "\r\n");
  Feed(&r, "HTTP/1.1 200 OK\r\n");
  Feed(&r, "Content-Length: 5\r\n");
  EXPECT_EQ(200, r.status);
  EXPECT_FALSE(r.HasHeader("Location"));
  EXPECT_FALSE(r.HasHeader("X-First"));
  EXPECT_EQ(1u, r.headers.size());
}

TEST(HttpResponseTest, HeaderValueKeepsLineEndAndSkipsSpaces) {
  HttpResponse r;
  Feed(&r, "Name:   value with  spaces\r\n");
  // Spaces after the colon are skipped but a tab is kept, and the stored value keeps its trailing
  // CRLF.
  EXPECT_EQ("value with  spaces\r\n", r.headers["Name"]);
  Feed(&r, "Tab:\tx\r\n");
  EXPECT_EQ("\tx\r\n", r.headers["Tab"]);
}

TEST(HttpResponseTest, IgnoredLines) {
  HttpResponse r;
  Feed(&r, "\r\n");
  Feed(&r, "no colon here\r\n");
  // A blank line, a line with no colon and a header with an empty name are all dropped.
  Feed(&r, ": empty name\r\n");
  EXPECT_TRUE(r.headers.empty());
}

TEST(HttpResponseTest, FirstValueOfARepeatedHeaderStays) {
  HttpResponse r;
  Feed(&r, "Set: a\r\n");
  Feed(&r, "Set: b\r\n");
  EXPECT_EQ("a\r\n", r.headers["Set"]);
}

TEST(HttpResponseTest, LineWithEmbeddedNulUsesLength) {
  HttpResponse r;
  const char line[] = "K: a\0b\r\n";
  r.ParseHeaderLine(line, sizeof(line) - 1);
  // sizeof(line) - 1 drops only the array's terminating NUL, so the stored value keeps the
  // embedded one and is five bytes long.
  EXPECT_EQ(std::string("a\0b\r\n", 5), r.headers["K"]);
}

TEST(HttpResponseTest, ContentLength) {
  HttpResponse r;
  EXPECT_EQ(0u, r.GetContentLength());
  // 25769803776 does not fit in 32 bits, so this checks a 64-bit parse.
  Feed(&r, "Content-Length: 25769803776\r\n");
  EXPECT_EQ(25769803776ull, r.GetContentLength());
  HttpResponse other_case;
  // Header names are matched case-sensitively: the lowercase name is not found, so the length
  // stays 0.
  Feed(&other_case, "content-length: 12\r\n");
  EXPECT_FALSE(other_case.HasHeader("Content-Length"));
  EXPECT_EQ(0u, other_case.GetContentLength());
  HttpResponse junk;
  Feed(&junk, "Content-Length: 12abc\r\n");
  // Digits are read up to the first non-digit: "12abc" gives 12.
  EXPECT_EQ(12u, junk.GetContentLength());
}

TEST(HttpResponseTest, LastModified) {
  HttpResponse r;
  // -1 stands for both a missing header and a date that cannot be parsed.
  EXPECT_EQ(-1, r.GetLastModified());
  Feed(&r, "Last-Modified: Tue, 15 Nov 1994 08:12:31 GMT\r\n");
  EXPECT_EQ(784887151, r.GetLastModified());
  HttpResponse bad;
  Feed(&bad, "Last-Modified: not a date\r\n");
  EXPECT_EQ(-1, bad.GetLastModified());
}

struct RangeCase {
  const char* value;  // null: header absent
  uint64_t offset;
  uint64_t length;
};

class ContentRangeTable : public ::testing::TestWithParam<RangeCase> {};

TEST_P(ContentRangeTable, Parsed) {
  HttpResponse r;
  if (GetParam().value) {
    std::string line = std::string("Content-Range: ") + GetParam().value + "\r\n";
    Feed(&r, line.c_str());
  }
  // The 99 presets show that GetContentRange writes 0, 0 when it cannot parse, and does not leave
  // the outputs untouched.
  uint64_t offset = 99, length = 99;
  r.GetContentRange(&offset, &length);
  EXPECT_EQ(GetParam().offset, offset);
  EXPECT_EQ(GetParam().length, length);
}

// Length is last - first + 1: "0-4194303" gives 4194304, and "4194304-4194304" gives 1.
INSTANTIATE_TEST_SUITE_P(
    Table, ContentRangeTable,
    ::testing::Values(RangeCase{nullptr, 0, 0}, RangeCase{"bytes 0-4194303/8388609", 0, 4194304},
                      RangeCase{"bytes 4194304-4194304/4194305", 4194304, 1},
                      RangeCase{"bytes 8589934592-8594128895/*", 8589934592ull, 4194304},
                      RangeCase{"bytes */100", 0, 0},   // no dash
                      RangeCase{"bytes-0-9/10", 0, 0},  // dash before the space
                      RangeCase{"bytes 5-9", 5, 5}));   // the total is not needed

// The total after the slash answers the size question for a single-block
// download, so anything that is not plainly a decimal length must not count.
struct TotalCase {
  const char* value;  // Content-Range value, null for no header
  bool usable;
  uint64_t total;
};

class ContentRangeTotalTable : public ::testing::TestWithParam<TotalCase> {};

TEST_P(ContentRangeTotalTable, Parsed) {
  HttpResponse r;
  if (GetParam().value) {
    std::string line = std::string("Content-Range: ") + GetParam().value + "\r\n";
    Feed(&r, line.c_str());
  }
  // The 99 preset shows the total is set to 0 whenever the call returns false.
  uint64_t total = 99;
  EXPECT_EQ(GetParam().usable, r.GetContentRangeTotal(&total));
  EXPECT_EQ(GetParam().total, total);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ContentRangeTotalTable,
    ::testing::Values(TotalCase{nullptr, false, 0}, TotalCase{"bytes 0-1023/1024", true, 1024},
                      TotalCase{"bytes 0-0/1", true, 1},
                      TotalCase{"bytes 0-24575/25769803776", true, 25769803776ull},
                      TotalCase{"bytes 0-1023/1024  ", true, 1024},  // blanks before the line end
                      TotalCase{"bytes 0-1023/*", false, 0},         // length unknown to the server
                      TotalCase{"bytes 0-1023", false, 0},           // no slash
                      TotalCase{"bytes 0-1023/", false, 0},          // nothing after it
                      TotalCase{"bytes 0-1023/10x24", false, 0},     // not a number
                      TotalCase{"bytes 0-1023/-1024", false, 0},
                      TotalCase{"bytes 0-9/99999999999999999999", false, 0}));  // beyond 64 bits

}  // namespace
}  // namespace tessweb
