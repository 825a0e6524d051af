/*
 * Parses a URL text in one forward walk: the scheme up to the first ':', then "//", optional user
 * info, a host (bracketed or ending at ':' or '/'), the port, the path, decoded query pairs and
 * the fragment. ToString joins the fields back together. Encode and Decode do the percent coding
 * for path segments and query pairs.
 */
#include "download/url.h"

#include <cstring>

namespace tessweb {

namespace {

bool IsSchemeChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '+' || c == '-' || c == '.';
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  // A character that is not a hexadecimal digit counts as 0, so "%G1" decodes to the byte 1.
  return 0;
}

}  // namespace

Url::Url(const char* text) { Parse(text); }

bool Url::Parse(const char* text) {
  scheme.clear();
  host.clear();
  port.clear();
  path.clear();
  user.clear();
  password.clear();
  fragment.clear();
  query.clear();
  if (!text) return false;

  const char* p = text;
  const char* colon = std::strchr(p, ':');
  if (!colon) return false;
  for (const char* s = p; s < colon; ++s) {
    if (!IsSchemeChar(*s)) return false;
  }
  scheme.assign(p, colon);
  p = colon + 1;
  if (p[0] != '/' || p[1] != '/') return false;
  p += 2;

  // User information only when an '@' comes before the next '/' or the end.
  const char* at = p;
  while (*at && *at != '/' && *at != '@') ++at;
  // For "u:p@h", the user is "u", the password is "p" and the host is "h". A ':' after the first
  // one stays in the password.
  if (*at == '@') {
    const char* s = p;
    while (*s && *s != ':' && *s != '@') ++s;
    user.assign(p, s);
    if (*s == ':') {
      const char* q = ++s;
      while (*s && *s != '@') ++s;
      password.assign(q, s);
    }
    if (*s != '@') return false;
    p = s + 1;
  }

  const char* s = p;
  // A bracketed host keeps its brackets, and the colons inside do not end it: "[::1]:8080" gives
  // host "[::1]" and port "8080".
  if (*s == '[') {
    while (*s && *s != ']') ++s;
    if (*s == ']') ++s;
  } else {
    while (*s && *s != ':' && *s != '/') ++s;
  }
  host.assign(p, s);
  p = s;
  if (*p == ':') {
    s = ++p;
    while (*s && *s != '/') ++s;
    // The port is kept as text, with no digit check.
    port.assign(p, s);
    p = s;
  }
  if (!*p) return true;
  if (*p != '/') return false;
  s = ++p;
  while (*s && *s != '?' && *s != '#') ++s;
  path.assign(p, s);
  p = s;

  if (*p == '?') {
    ++p;
    while (*p && *p != '#') {
      s = p;
      while (*s && *s != '=' && *s != '&') ++s;
      // Every query piece needs an '=', so "a&b=1" fails at "a".
      if (*s != '=') return false;
      std::string name(p, s);
      p = ++s;
      while (*s && *s != '#' && *s != '&' && *s != '=') ++s;
      std::string value(p, s);
      // emplace leaves an existing name untouched, so the first value of a repeated name is kept.
      query.emplace(Decode(name), Decode(value));
      p = s;
      if (*p == '&' || *p == '=') ++p;
    }
  }
  if (*p == '#') fragment.assign(p + 1);
  return true;
}

std::string Url::ToString() const {
  std::string out = scheme + "://";
  if (!user.empty() && !password.empty()) out += user + ":" + password + "@";
  out += host;
  // Written back so that a base address with a port keeps reaching the same
  // server once path segments are appended.
  if (!port.empty()) out += ":" + port;
  if (!path.empty()) out += "/" + path;
  if (!query.empty()) {
    out += "?";
    bool first = true;
    for (const auto& pair : query) {
      if (!first) out += "&";
      first = false;
      out += pair.first + "=" + pair.second;
    }
  }
  if (!fragment.empty()) out += "#" + fragment;
  return out;
}

std::string Url::Encode(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // For "a b", the space is 0x20, so c >> 4 is 2 and c & 15 is 0, which gives "a%20b".
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
        c == '-' || c == '.' || c == '_') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string Url::Decode(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // A '%' needs two characters after it; a trailing "%4" is copied as it stands.
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace tessweb
