// UTF-8/UTF-16 conversion and printf-style formatting.
#include "platform/utils/text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace {

// Counts the nothrow array allocations made on this thread while armed, to
// check which buffers the formatting and conversion helpers allocate.
thread_local bool t_countArrays = false;
// Number of nothrow array allocations since the last ArrayCounter was constructed.
thread_local int t_arrayCount = 0;
// Byte size of the most recent counted request, so a test can check the exact buffer a helper
// sized.
thread_local size_t t_lastArrayBytes = 0;

// Scope guard: construction zeroes both counters and arms counting, destruction disarms it, so
// only allocations inside the test's block are recorded.
struct ArrayCounter {
  ArrayCounter() {
    t_arrayCount = 0;
    t_lastArrayBytes = 0;
    t_countArrays = true;
  }
  ~ArrayCounter() { t_countArrays = false; }
};

}  // namespace

// Replaces the nothrow array new for the whole test binary and records requests only while armed.
// std::basic_string storage goes through the plain operator new and is never counted, so the
// counts isolate the helpers' own arrays. A zero-byte request still allocates one byte, so a
// non-null pointer comes back.
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  if (t_countArrays) {
    ++t_arrayCount;
    t_lastArrayBytes = size;
  }
  return std::malloc(size ? size : 1);
}

namespace tessar {
namespace utils {
namespace {

const char kChineseUtf8[] =
    "\xE6\x89\x98\xE5\x88\xA9\xE6\xB2\x83\xE6\xB8\xB8\xE6\x88\x8F";  // 托利沃游戏
// Must match kChineseUtf8 character for character; the tests compare the two both ways.
const wchar_t kChineseWide[] = L"\u6258\u5229\u6c83\u6e38\u620f";

// Five wide characters against fifteen UTF-8 bytes: both results exclude the terminator.
TEST(TextTest, ConvertsBothWaysWithoutTheTerminator) {
  std::wstring wide = Utf8ToWide(kChineseUtf8);
  EXPECT_EQ(std::wstring(kChineseWide), wide);
  EXPECT_EQ(5u, wide.size());
  std::string narrow = WideToUtf8(kChineseWide);
  EXPECT_EQ(std::string(kChineseUtf8), narrow);
  EXPECT_EQ(15u, narrow.size());
}

TEST(TextTest, StringOverloadsKeepEmbeddedText) {
  std::string withSpace = "a b\\c";
  EXPECT_EQ(L"a b\\c", Utf8ToWide(withSpace));
  EXPECT_EQ("a b\\c", WideToUtf8(std::wstring(L"a b\\c")));
}

TEST(TextTest, ExplicitLengthConvertsThatManyUnits) {
  // Length counts the terminator when it is included...
  EXPECT_EQ(L"abc", Utf8ToWide("abc", 4));
  // ...and a shorter length converts a prefix.
  EXPECT_EQ(L"ab", Utf8ToWide("abcdef", 2));
  // The wide-to-UTF-8 direction also stops after the given count.
  EXPECT_EQ("ab", WideToUtf8(L"abcdef", 2));
}

TEST(TextTest, EmptyAndNullGiveEmpty) {
  EXPECT_EQ(L"", Utf8ToWide(""));
  EXPECT_EQ(L"", Utf8ToWide(static_cast<const char*>(nullptr)));
  EXPECT_EQ("", WideToUtf8(L""));
  EXPECT_EQ("", WideToUtf8(static_cast<const wchar_t*>(nullptr)));
  EXPECT_EQ(L"", Utf8ToWide(std::string()));
}

// A single allocation of 6 wchar_t shows the output is measured first and one buffer of that size
// plus the terminator is allocated.
TEST(TextTest, ConversionAllocatesExactlyTheMeasuredSize) {
  ArrayCounter counter;
  std::wstring wide = Utf8ToWide(kChineseUtf8);
  EXPECT_EQ(1, t_arrayCount);
  EXPECT_EQ(6 * sizeof(wchar_t), t_lastArrayBytes);  // five characters and the terminator
}

// Capacity includes the terminator: 7 characters fit in 8 units, 8 do not. A failed conversion
// leaves an empty string, not a partial one.
TEST(TextTest, FixedBufferAcceptsAtMostUnitsMinusOne) {
  wchar_t buffer[8];
  EXPECT_TRUE(Utf8ToWideBuffer("1234567", buffer, 8));
  EXPECT_STREQ(L"1234567", buffer);
  EXPECT_FALSE(Utf8ToWideBuffer("12345678", buffer, 8));
  EXPECT_EQ(L'\0', buffer[0]);
  EXPECT_FALSE(Utf8ToWideBuffer(nullptr, buffer, 8));

  char narrow[4];
  EXPECT_TRUE(WideToUtf8Buffer(L"abc", narrow, 4));
  EXPECT_STREQ("abc", narrow);
  // Three wide characters, but nine UTF-8 bytes.
  EXPECT_FALSE(WideToUtf8Buffer(L"\u6258\u5229\u6c83", narrow, 4));
  EXPECT_EQ('\0', narrow[0]);
}

// A null format yields an empty string rather than failing.
TEST(TextTest, FormatStringFormats) {
  EXPECT_EQ("stage 3 of 7: download", FormatString("stage %d of %u: %s", 3, 7u, "download"));
  EXPECT_EQ("", FormatString(nullptr));
  EXPECT_EQ("", FormatString("%s", ""));
}

// 1023 characters plus the terminator fill exactly 1024 bytes and need no heap buffer. 1024
// characters overflow that and cost one heap allocation of 1028 bytes.
TEST(TextTest, FormatStringUsesTheStackBelow1024Bytes) {
  std::string filler1023(1023, 'x');
  std::string filler1024(1024, 'y');
  {
    ArrayCounter counter;
    std::string text = FormatString("%s", filler1023.c_str());
    EXPECT_EQ(filler1023, text);
    EXPECT_EQ(0, t_arrayCount);
  }
  {
    ArrayCounter counter;
    std::string text = FormatString("%s", filler1024.c_str());
    EXPECT_EQ(filler1024, text);
    EXPECT_EQ(1, t_arrayCount);
    EXPECT_EQ(1024u + 4u, t_lastArrayBytes);
  }
}

// Two literal characters around 100000 copied ones give 100002, far beyond the stack buffer.
TEST(TextTest, FormatStringLongResult) {
  std::string longText(100000, 'z');
  std::string text = FormatString("<%s>", longText.c_str());
  ASSERT_EQ(100002u, text.size());
  EXPECT_EQ('<', text.front());
  EXPECT_EQ('>', text.back());
}

// Covers both ends of the range, INT64_MIN (one larger in magnitude than INT64_MAX), and 2^32,
// which does not fit in 32 bits.
TEST(TextTest, Int64ToStringIsSignedDecimal) {
  EXPECT_EQ("-1", Int64ToString(-1));
  EXPECT_EQ("0", Int64ToString(0));
  EXPECT_EQ("4294967296", Int64ToString(4294967296LL));
  EXPECT_EQ("-9223372036854775808", Int64ToString(INT64_MIN));
  EXPECT_EQ("9223372036854775807", Int64ToString(INT64_MAX));
}

// The output array holds kFormatWideUnits units. On overflow FormatWide returns false but leaves a
// terminated prefix of kFormatWideUnits - 1 characters.
TEST(TextTest, FormatWideFitsAndCuts) {
  wchar_t out[kFormatWideUnits];
  EXPECT_TRUE(FormatWide(out, L"--pid:%u --tid:%u", 12u, 34u));
  EXPECT_STREQ(L"--pid:12 --tid:34", out);

  std::wstring exact(kFormatWideUnits - 1, L'a');
  EXPECT_TRUE(FormatWide(out, L"%ls", exact.c_str()));
  EXPECT_EQ(exact, std::wstring(out));

  std::wstring tooLong(kFormatWideUnits + 20, L'b');
  EXPECT_FALSE(FormatWide(out, L"%ls", tooLong.c_str()));
  EXPECT_EQ(static_cast<size_t>(kFormatWideUnits - 1), std::wcslen(out));
  EXPECT_EQ(L'b', out[0]);
}

}  // namespace
}  // namespace utils
}  // namespace tessar
