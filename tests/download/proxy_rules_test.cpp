// The text rules of the Windows proxy settings: URL targets, proxy lists
// per scheme and bypass lists.
#include "download/proxy_rules.h"

#include <gtest/gtest.h>

namespace tessweb {
namespace {

struct TargetCase {
  const char* url;
  bool ok;
  const char* scheme;
  const char* host;
  int port;
};

TEST(ProxyRulesTest, UrlTargets) {
  const TargetCase cases[] = {
      {"http://127.0.0.1:8755/apps/0/spec.json", true, "http", "127.0.0.1", 8755},
      {"HTTPS://Cdn.Example.COM/x", true, "https", "cdn.example.com", 443},
      {"http://example.com", true, "http", "example.com", 80},
      {"http://user:pw@host:81/", true, "http", "host", 81},
      {"http://[::1]:8080/a", true, "http", "[::1]", 8080},
      {"http://[::1]/a", true, "http", "[::1]", 80},
      {"http://host?q=1", true, "http", "host", 80},
      {"ftp://host/file", false, "", "", 0},
      {"host:80/file", false, "", "", 0},
      {"http:///path", false, "", "", 0},
      {"http://host:8o/", false, "", "", 0},
      {"", false, "", "", 0},
  };
  for (const TargetCase& c : cases) {
    SCOPED_TRACE(c.url);
    UrlTarget t;
    ASSERT_EQ(c.ok, ParseUrlTarget(c.url, &t));
    if (!c.ok) continue;
    EXPECT_EQ(c.scheme, t.scheme);
    EXPECT_EQ(c.host, t.host);
    EXPECT_EQ(c.port, t.port);
  }
}

struct PickCase {
  const char* list;
  const char* scheme;
  const char* proxy;
};

TEST(ProxyRulesTest, ProxyForScheme) {
  const PickCase cases[] = {
      {"proxy.corp:3128", "http", "http://proxy.corp:3128"},
      {"proxy.corp:3128", "https", "http://proxy.corp:3128"},
      {"proxy.corp", "http", "http://proxy.corp:80"},
      {"http=web:8080;https=secure:8443", "http", "http://web:8080"},
      {"http=web:8080;https=secure:8443", "https", "http://secure:8443"},
      {"HTTP=web:8080", "http", "http://web:8080"},
      // A list for other schemes only names nothing for this one.
      {"ftp=files:21;socks=sock:1080", "http", ""},
      {"http=web:8080", "https", ""},
      // An entry for the scheme wins over an entry for all, wherever it is.
      {"any:1 https=secure:2", "https", "http://secure:2"},
      {"any:1 https=secure:2", "http", "http://any:1"},
      // The first usable entry of its kind wins; white space separates too.
      {"  first:1 ;; second:2 ", "http", "http://first:1"},
      {"http=a:1;http=b:2", "http", "http://a:1"},
      {"https://tls-proxy:443", "http", "https://tls-proxy:443"},
      {"http://p:3128/", "http", "http://p:3128"},
      {"[::1]:3128", "http", "http://[::1]:3128"},
      // Unusable entries are skipped.
      {"socks5://s:1080;good:8", "http", "http://good:8"},
      {"bad:port;good:8", "http", "http://good:8"},
      {"http=;good:8", "http", "http://good:8"},
      {"", "http", ""},
  };
  for (const PickCase& c : cases) {
    SCOPED_TRACE(std::string(c.list) + " / " + c.scheme);
    EXPECT_EQ(c.proxy, PickProxy(c.list, c.scheme));
  }
}

struct BypassCase {
  const char* bypass;
  const char* url;
  bool bypassed;
};

TEST(ProxyRulesTest, BypassList) {
  const BypassCase cases[] = {
      {"<local>", "http://intranet/x", true},
      {"<local>", "http://intranet.corp/x", false},
      // Loopback addresses have dots: <local> leaves them to the proxy.
      {"<local>", "http://127.0.0.1:8755/x", false},
      {"<local>", "http://[::1]/x", false},
      {"<-loopback>", "http://127.0.0.1/x", false},
      {"*.corp.example", "http://a.corp.example/", true},
      {"*.corp.example", "http://corp.example/", false},
      {"*.CORP.example", "http://A.Corp.Example/", true},
      {"10.*", "http://10.1.2.3/", true},
      {"10.*", "http://110.1.2.3/", false},
      {"127.0.0.*", "http://127.0.0.1:8755/", true},
      {"*", "http://anything/", true},
      {"host", "http://host/", true},
      {"host", "http://host.example/", false},
      {"*ample*", "http://www.example.com/", true},
      // A port or a scheme narrows the entry.
      {"host:8080", "http://host:8080/", true},
      {"host:8080", "http://host/", false},
      {"host:*", "http://host:1234/", true},
      {"https://host", "https://host/", true},
      {"https://host", "http://host/", false},
      {"http://*.corp:80", "http://x.corp/", true},
      // Entries separated by ';' or white space, empty ones ignored.
      {"a.example; b.example;;c.example", "http://b.example/", true},
      {"a.example b.example", "http://b.example/", true},
      {"a.example;b.example", "http://c.example/", false},
      {"", "http://host/", false},
      {";;", "http://host/", false},
  };
  for (const BypassCase& c : cases) {
    SCOPED_TRACE(std::string(c.bypass) + " / " + c.url);
    UrlTarget t;
    ASSERT_TRUE(ParseUrlTarget(c.url, &t));
    EXPECT_EQ(c.bypassed, IsBypassed(c.bypass, t));
  }
}

}  // namespace
}  // namespace tessweb
