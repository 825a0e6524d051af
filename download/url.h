// Url: a parsed URL as a plain value, and the percent encoding helpers.
//
// Pure text logic (no Windows headers); it is also compiled natively for
// fuzzing. Callers may edit the fields directly and call ToString(), which is
// how server addresses are built: append "/" + Url::Encode(segment) to path.
#ifndef TESSWEB_URL_H_
#define TESSWEB_URL_H_

#include <map>
#include <string>

namespace tessweb {

class Url {
 public:
  Url() = default;
  // Runs Parse(); check the fields (or call Parse yourself) to see whether
  // the text was accepted.
  explicit Url(const char* text);

  // Accepts scheme "://" [user [":" password] "@"] host [":" port]
  // ["/" path] ["?" query] ["#" fragment]. All fields are emptied first;
  // on a violation the fields filled so far keep their values.
  bool Parse(const char* text);

  // User information only when both user and password are set; the port
  // when set; query pairs are written as stored (not re-encoded).
  std::string ToString() const;

  // Copies A-Z a-z 0-9 + - . _ and writes every other byte as %XX.
  static std::string Encode(const std::string& text);
  // Turns %XX into its byte; '+' stays '+'. A digit that is not hexadecimal
  // counts as 0.
  static std::string Decode(const std::string& text);

  std::string scheme;
  std::string host;
  std::string port;
  std::string path;  // without its leading '/'
  std::string user;
  std::string password;
  std::string fragment;
  std::map<std::string, std::string> query;  // first value of a name wins
};

}  // namespace tessweb

#endif  // TESSWEB_URL_H_
