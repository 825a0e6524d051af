// ExtractQuoted and ReplaceAppName.
#include "shell/text_helpers.h"

#include <gtest/gtest.h>

namespace halcyte {
namespace {

// The rows show that the text between the first pair of quotes is returned, later pairs are
// ignored, and input with fewer than two quotes comes back unchanged.
TEST(ExtractQuotedTest, Table) {
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"\"C:\\Windows\\TollivoUninst.exe\" -uninstall", "C:\\Windows\\TollivoUninst.exe"},
      {"\"C:\\a b\\c.exe\"", "C:\\a b\\c.exe"},
      {"prefix \"inner\" suffix \"second\"", "inner"},
      {"\"\"", ""},
      {"\"\" -uninstall", ""},
      {"\"only one quote", "\"only one quote"},
      {"no quotes at all", "no quotes at all"},
      {"", ""},
      {"tail quote\"", "tail quote\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.expected, ExtractQuoted(c.text));
  }
}

// Replacement matches the exact, case-sensitive token left to right, does not rescan the text it
// inserts, and an empty name removes the token.
TEST(ReplaceAppNameTest, Table) {
  const struct {
    const wchar_t* text;
    const wchar_t* name;
    const wchar_t* expected;
  } cases[] = {
      {L"no token here", L"Tollivo", L"no token here"},
      {L"APP_NAME", L"Tollivo", L"Tollivo"},
      {L"Start APP_NAME now", L"\u6258\u5229\u6c83", L"Start \u6258\u5229\u6c83 now"},
      {L"APP_NAME and APP_NAME", L"X", L"X and X"},
      {L"APP_NAMEAPP_NAME", L"ab", L"abab"},
      // A name holding the token is not expanded again.
      {L"<APP_NAME>", L"[APP_NAME]", L"<[APP_NAME]>"},
      {L"APP_NAME APP_NAME", L"APP_NAME", L"APP_NAME APP_NAME"},
      {L"APP_NAM", L"X", L"APP_NAM"},
      {L"app_name", L"X", L"app_name"},
      {L"APP_NAME", L"", L""},
      {L"", L"X", L""},
  };
  for (const auto& c : cases) {
    std::wstring text = c.text;
    ReplaceAppName(text, c.name);
    // The pointer difference gives the row index, so a failure names the row.
    EXPECT_EQ(std::wstring(c.expected), text) << "name index " << (&c - cases);
  }
}

// A null name leaves the text as it is, token included.
TEST(ReplaceAppNameTest, NullNameChangesNothing) {
  std::wstring text = L"Install APP_NAME";
  ReplaceAppName(text, nullptr);
  EXPECT_EQ(L"Install APP_NAME", text);
}

}  // namespace
}  // namespace halcyte
