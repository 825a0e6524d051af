// The product's names as the system sees them: registry paths and the UTF-16
// forms of the Chinese names, spelled here by code point so that a change of
// source encoding or a slip in the one header shows.
#include "shell/product.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace halcyte {
namespace {

TEST(ProductTest, RegistryPathsAndFileNames) {
  EXPECT_STREQ("HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\TollivoManager",
               kUninstallKeyPath);
  EXPECT_STREQ("HKLM\\Software\\TollivoManager", kProductKeyPath);
  EXPECT_STREQ("TollivoManager", kProductFolder);
  EXPECT_EQ(std::wstring(L"TollivoManager"), kProductFolderW);
  EXPECT_STREQ("tollivo.exe", kLauncherName);
  EXPECT_EQ(std::wstring(L"tollivo.exe"), kLauncherNameW);
}

TEST(ProductTest, ChineseTextsAreTheirCodePoints) {
  struct Case {
    const wchar_t* text;
    std::wstring codePoints;
  };
  const std::wstring name = {0x6258, 0x5229, 0x6C83, 0x6E38, 0x620F, 0x7BA1, 0x5BB6};
  const Case cases[] = {
      {kProductDisplayName, name},
      {kUninstallShortcutName, std::wstring{0x5378, 0x8F7D} + name},
      {kNoticeTitle, {0x63D0, 0x793A}},
      {kChooseFolderTitle, {0x9009, 0x62E9, 0x5B89, 0x88C5, 0x8DEF, 0x5F84}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.codePoints, c.text);
  }
}

TEST(ProductTest, NarrowDisplayNameIsUtf8) {
  EXPECT_STREQ(
      "\xE6\x89\x98\xE5\x88\xA9\xE6\xB2\x83\xE6\xB8\xB8\xE6\x88\x8F\xE7\xAE\xA1\xE5\xAE\xB6",
      TOLLIVO_DISPLAY_NAME);
}

}  // namespace
}  // namespace halcyte
