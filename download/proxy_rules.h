// The text forms of the Windows proxy settings: a proxy list as the system
// gives it ("host:port", or per scheme "http=host:port;https=host:port",
// entries separated by ';' or white space) and a bypass list ("<local>",
// "*.corp.example", "10.*", "host:8080", "https://host", separated the same
// way). Pure text, so the rules are tested natively and under Wine alike.
#ifndef TESSWEB_PROXY_RULES_H_
#define TESSWEB_PROXY_RULES_H_

#include <string>

namespace tessweb {

// What the proxy rules look at in a URL: lower-case scheme and host (IPv6
// hosts keep their brackets) and the port (the scheme's default when absent).
struct UrlTarget {
  std::string scheme;
  std::string host;
  int port = 0;
};

// False for anything but an absolute http or https URL with a host.
bool ParseUrlTarget(const std::string& url, UrlTarget* target);

// The proxy a list names for a scheme, as libcurl takes it: "scheme://host:port"
// (http:// when the entry names no scheme of its own, port 80 when it names
// none, as Windows does). An entry for the scheme wins over one without a
// scheme; empty when the list names none that applies.
std::string PickProxy(const std::string& list, const std::string& scheme);

// True when an entry of the bypass list matches the target: "<local>"
// matches host names without a dot; other entries are patterns with '*'
// matched case-insensitively against the host, restricted to a scheme by a
// "scheme://" prefix and to a port by a ":port" suffix.
bool IsBypassed(const std::string& bypass, const UrlTarget& target);

}  // namespace tessweb

#endif  // TESSWEB_PROXY_RULES_H_
