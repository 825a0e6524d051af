/*
 * Turns URLs and the Windows proxy and bypass list texts into decisions. ParseUrlTarget reduces a
 * URL to scheme, host and port; PickProxy picks a proxy address for a scheme from a list;
 * IsBypassed tests a target against each bypass entry. Both lists are split the same way, and host
 * comparisons work on lower-cased text.
 */
#include "download/proxy_rules.h"

#include <cstdlib>
#include <vector>

namespace tessweb {

namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string LowerAscii(std::string text) {
  for (char& c : text) c = Lower(c);
  return text;
}

bool IsSeparator(char c) { return c == ';' || c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Runs of separators collapse, so ";;" or leading and trailing blanks produce no empty entries.
std::vector<std::string> SplitEntries(const std::string& list) {
  std::vector<std::string> entries;
  size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && IsSeparator(list[i])) ++i;
    size_t start = i;
    while (i < list.size() && !IsSeparator(list[i])) ++i;
    if (i > start) entries.push_back(list.substr(start, i - start));
  }
  return entries;
}

// At most five digits keeps the later atoi well inside int range.
bool AllDigits(const std::string& text) {
  if (text.empty() || text.size() > 5) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Splits "host:port" (host may be a bracketed IPv6 address); port is empty
// when there is none.
void SplitHostPort(const std::string& text, std::string* host, std::string* port) {
  // Taking the last colon, and only if it follows the last ']', keeps an IPv6 literal whole:
  // "[::1]:8080" splits into "[::1]" and "8080", while "[::1]" has no port.
  size_t colon = text.rfind(':');
  size_t bracket = text.rfind(']');
  if (colon == std::string::npos || (bracket != std::string::npos && colon < bracket)) {
    *host = text;
    port->clear();
    return;
  }
  *host = text.substr(0, colon);
  *port = text.substr(colon + 1);
}

int DefaultPort(const std::string& scheme) { return scheme == "https" ? 443 : 80; }

// '*' matches any run of characters; everything else matches itself
// (both sides already lower case).
bool WildcardMatch(const char* pattern, const char* text) {
  // star remembers the last '*' and resume the text position it was tried from; on a mismatch the
  // star absorbs one more character. Example: "*.corp" against "a.corp" fails with the star empty
  // at 'a', then retries ".corp" from '.' and matches.
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*text) {
    if (*pattern == '*') {
      star = pattern++;
      resume = text;
    } else if (*pattern == *text) {
      ++pattern;
      ++text;
    } else if (star) {
      pattern = star + 1;
      text = ++resume;
    } else {
      return false;
    }
  }
  while (*pattern == '*') ++pattern;
  return *pattern == 0;
}

bool EntryMatches(std::string entry, const UrlTarget& target) {
  entry = LowerAscii(entry);
  // A bare name such as "intranet" counts as local; a dotted name or a bracketed IPv6 literal does
  // not.
  if (entry == "<local>") {
    return !target.host.empty() && target.host.find('.') == std::string::npos &&
           target.host[0] != '[';
  }
  if (entry.front() == '<') return false;  // other tokens (<-loopback>) select nothing
  size_t schemeEnd = entry.find("://");
  // The scheme prefix is removed before the host:port split so that its colon is not taken for a
  // port.
  if (schemeEnd != std::string::npos) {
    if (entry.compare(0, schemeEnd, target.scheme) != 0) return false;
    entry.erase(0, schemeEnd + 3);
  }
  std::string host, port;
  SplitHostPort(entry, &host, &port);
  // A port of "*", or none, accepts any port.
  if (!port.empty() && port != "*") {
    if (!AllDigits(port) || std::atoi(port.c_str()) != target.port) return false;
  }
  if (host.empty()) return false;
  return WildcardMatch(host.c_str(), target.host.c_str());
}

}  // namespace

bool ParseUrlTarget(const std::string& url, UrlTarget* target) {
  size_t schemeEnd = url.find("://");
  if (schemeEnd == std::string::npos) return false;
  std::string scheme = LowerAscii(url.substr(0, schemeEnd));
  if (scheme != "http" && scheme != "https") return false;
  size_t start = schemeEnd + 3;
  size_t end = url.find_first_of("/?#", start);
  std::string authority =
      url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  // User info before the last '@' is dropped, so a colon inside a password is not read as a port.
  size_t at = authority.rfind('@');
  if (at != std::string::npos) authority.erase(0, at + 1);
  std::string host, port;
  SplitHostPort(authority, &host, &port);
  if (host.empty()) return false;
  int number = DefaultPort(scheme);
  if (!port.empty()) {
    if (!AllDigits(port)) return false;
    number = std::atoi(port.c_str());
  }
  target->scheme = scheme;
  target->host = LowerAscii(host);
  target->port = number;
  return true;
}

std::string PickProxy(const std::string& list, const std::string& scheme) {
  std::string forScheme, forAll;
  for (const std::string& entry : SplitEntries(list)) {
    std::string server = entry;
    size_t equals = entry.find('=');
    if (equals != std::string::npos) {
      // Only the first entry for this scheme and the first entry without '=' count; entries for
      // other schemes are skipped.
      if (LowerAscii(entry.substr(0, equals)) != scheme || !forScheme.empty()) continue;
      server = entry.substr(equals + 1);
    } else if (!forAll.empty()) {
      continue;
    }
    if (server.empty()) continue;
    std::string proxyScheme = "http";
    size_t schemeEnd = server.find("://");
    if (schemeEnd != std::string::npos) {
      proxyScheme = LowerAscii(server.substr(0, schemeEnd));
      server.erase(0, schemeEnd + 3);
    }
    while (!server.empty() && server.back() == '/') server.pop_back();
    std::string host, port;
    SplitHostPort(server, &host, &port);
    if (host.empty() || (!port.empty() && !AllDigits(port))) continue;
    if (proxyScheme != "http" && proxyScheme != "https") continue;
    std::string proxy = proxyScheme + "://" + host + ":" + (port.empty() ? "80" : port);
    if (equals != std::string::npos) {
      forScheme = proxy;
    } else {
      forAll = proxy;
    }
  }
  return forScheme.empty() ? forAll : forScheme;
}

bool IsBypassed(const std::string& bypass, const UrlTarget& target) {
  // The first matching entry decides; an empty list bypasses nothing.
  for (const std::string& entry : SplitEntries(bypass)) {
    if (EntryMatches(entry, target)) return true;
  }
  return false;
}

}  // namespace tessweb
