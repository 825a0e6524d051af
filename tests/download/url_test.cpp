/*
 * Checks how Url splits text into scheme, user, password, host, port, path, percent-decoded query
 * map and fragment, and how ToString puts it back together. It also checks the Encode and Decode
 * escaping and the address builders of package_server. Parse returns false on bad text, yet it
 * keeps the fields it had already filled, and the query map keeps the first value of a repeated
 * key.
 */
#include "download/url.h"

#include <gtest/gtest.h>

#include "download/package_server.h"

namespace tessweb {
namespace {

// With only a scheme and a host, path and port stay empty and the query map has no entries.
TEST(UrlTest, ParsesSchemeAndHostOnly) {
  Url url;
  ASSERT_TRUE(url.Parse("web://h"));
  EXPECT_EQ("web", url.scheme);
  EXPECT_EQ("h", url.host);
  EXPECT_EQ("", url.path);
  EXPECT_EQ("", url.port);
  EXPECT_TRUE(url.query.empty());
}

// The path is stored without its leading slash, and %41 in a query value is decoded to A.
TEST(UrlTest, ParsesAllParts) {
  Url url("web://h:8080/a/b?x=1&y=%41#f");
  EXPECT_EQ("web", url.scheme);
  EXPECT_EQ("h", url.host);
  EXPECT_EQ("8080", url.port);
  EXPECT_EQ("a/b", url.path);
  ASSERT_EQ(2u, url.query.size());
  EXPECT_EQ("1", url.query["x"]);
  EXPECT_EQ("A", url.query["y"]);
  EXPECT_EQ("f", url.fragment);
}

TEST(UrlTest, ToStringKeepsThePort) {
  // A base address with a port must keep reaching that port after segments
  // are appended (the package server runs on a non-default port).
  EXPECT_EQ("web://h:8080/a/b?x=1&y=A#f", Url("web://h:8080/a/b?x=1&y=%41#f").ToString());
  // Without a port no colon is written, and the query value comes back decoded, as y=A.
  EXPECT_EQ("web://h/a/b?x=1&y=A#f", Url("web://h/a/b?x=1&y=%41#f").ToString());
}

TEST(UrlTest, UserInformation) {
  Url url("web://me:secret@h/p");
  EXPECT_EQ("me", url.user);
  EXPECT_EQ("secret", url.password);
  EXPECT_EQ("h", url.host);
  EXPECT_EQ("web://me:secret@h/p", url.ToString());

  Url no_password("web://me@h/p");
  EXPECT_EQ("me", no_password.user);
  EXPECT_EQ("", no_password.password);
  EXPECT_EQ("h", no_password.host);
  EXPECT_EQ("web://h/p", no_password.ToString());
}

TEST(UrlTest, AtSignAfterThePathIsNotUserInformation) {
  Url url("web://h/p@q");
  EXPECT_EQ("", url.user);
  EXPECT_EQ("h", url.host);
  EXPECT_EQ("p@q", url.path);
}

TEST(UrlTest, BracketedHost) {
  Url url("web://[::1]:80/x");
  EXPECT_EQ("[::1]", url.host);
  EXPECT_EQ("80", url.port);
  EXPECT_EQ("x", url.path);
}

struct BadUrl {
  const char* text;
};

class UrlRejects : public ::testing::TestWithParam<BadUrl> {};

TEST_P(UrlRejects, Text) {
  Url url;
  EXPECT_FALSE(url.Parse(GetParam().text)) << GetParam().text;
}

// These are rejected: a digit in or before the scheme, one slash after the colon, a query item
// without '=', no scheme at all, and empty text.
INSTANTIATE_TEST_SUITE_P(Table, UrlRejects,
                         ::testing::Values(BadUrl{"w3b://h"}, BadUrl{"web:/h"},
                                           BadUrl{"web://h/p?flag"}, BadUrl{"noscheme"},
                                           BadUrl{"1web://h"}, BadUrl{"web://h/p?a=1&b"},
                                           BadUrl{""}));

TEST(UrlTest, FailedParseKeepsFieldsFilledSoFar) {
  Url url;
  EXPECT_FALSE(url.Parse("web://h/p?flag"));
  EXPECT_EQ("web", url.scheme);
  EXPECT_EQ("h", url.host);
  EXPECT_EQ("p", url.path);
}

TEST(UrlTest, FirstQueryValueWins) {
  Url url("web://h/p?a=1&a=2&b=%7e");
  EXPECT_EQ("1", url.query["a"]);
  EXPECT_EQ("~", url.query["b"]);
}

// Letters, digits and + - . _ pass through. Every other byte becomes %XX with upper-case hex,
// including '~', NUL and 0xFF.
TEST(UrlTest, Encode) {
  EXPECT_EQ("a%20b%2Fc", Url::Encode("a b/c"));
  EXPECT_EQ("AZaz09+-._", Url::Encode("AZaz09+-._"));
  EXPECT_EQ("%7E%00%FF", Url::Encode(std::string("~\0\xff", 3)));
}

TEST(UrlTest, Decode) {
  EXPECT_EQ("a b/c", Url::Decode("a%20b%2Fc"));
  EXPECT_EQ("a+b", Url::Decode("a+b"));
  EXPECT_EQ(std::string("\xab", 1), Url::Decode("%aB"));
  // A non-hex digit counts as 0.
  EXPECT_EQ(std::string("\x10", 1), Url::Decode("%1z"));
  // Too short to be an escape.
  EXPECT_EQ("%4", Url::Decode("%4"));
  EXPECT_EQ("x%", Url::Decode("x%"));
}

// The base gets /apps/0/master/packages/latest, file names are escaped (a space becomes %20), and
// a base that is not a URL gives an empty string.
TEST(PackageServerTest, Addresses) {
  EXPECT_EQ("http://127.0.0.1:8750/apps/0/master/packages/latest",
            PackageUrl("http://127.0.0.1:8750"));
  EXPECT_EQ("http://h/apps/0/master/packages/latest/spec.json",
            PackageFileUrl("http://h", kSpecFileName));
  EXPECT_EQ("http://h/apps/0/master/packages/latest/a%20b.xd3",
            PackageFileUrl("http://h", "a b.xd3"));
  EXPECT_EQ("http://h:1/apps.json", CatalogueUrl("http://h:1", kAppsCatalogue));
  EXPECT_EQ("http://h/deps.json", CatalogueUrl("http://h", kDepsCatalogue));
  EXPECT_EQ("", PackageUrl("not a url"));
}

}  // namespace
}  // namespace tessweb
