// HttpRequest and HttpResponse: what one transfer of HttpCaching sends and
// receives, with the header-line parser and the header accessors.
//
// Pure text logic (no Windows headers, no libcurl headers); it is also
// compiled natively for fuzzing. Header names are case-sensitive: the maps
// use plain byte-wise ordering, so "content-length" is not "Content-Length".
#ifndef TESSWEB_HTTP_MESSAGE_H_
#define TESSWEB_HTTP_MESSAGE_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace tessweb {

using HeaderMap = std::map<std::string, std::string>;

class HttpRequest {
 public:
  virtual ~HttpRequest() = default;
  // Request body hooks; the defaults send no body.
  virtual size_t ReadBody(char* /*buffer*/, size_t /*length*/) { return 0; }
  virtual bool GetBodySize(uint32_t* /*size*/) { return false; }

  void SetHeader(const std::string& name, const std::string& value) { headers[name] = value; }
  void RemoveHeader(const std::string& name) { headers.erase(name); }

  HeaderMap headers;
};

class HttpResponse {
 public:
  virtual ~HttpResponse() = default;
  // Body sink. A result other than `length` makes libcurl abort the transfer.
  // The default discards the data.
  virtual size_t Write(const char* /*data*/, size_t length) { return length; }

  // Feeds one received header line (with its line terminator). A status line
  // sets status and version and empties the header map, so after redirects
  // and interim responses only the last response's headers remain.
  void ParseHeaderLine(const char* line, size_t length);

  bool HasHeader(const std::string& name) const { return headers.count(name) != 0; }
  // Leading decimal digits of Content-Length; 0 when absent.
  uint64_t GetContentLength() const;
  // Unix time of Last-Modified by libcurl's date parser; -1 when absent or
  // unparsable.
  int64_t GetLastModified() const;
  // "bytes first-last/total" of Content-Range as (first, last - first + 1);
  // (0, 0) when absent or not in that shape. The total is ignored.
  void GetContentRange(uint64_t* offset, uint64_t* length) const;
  // The complete length after the slash of Content-Range: false when the
  // header is absent, has no slash, or gives "*" or anything but digits.
  bool GetContentRangeTotal(uint64_t* total) const;

  int32_t status = 0;    // of the last status line, 0 before any
  uint32_t version = 0;  // major << 16 | minor
  // Values keep everything after the colon and its spaces, line end included.
  HeaderMap headers;
};

// Leading ASCII digits of `text` as an unsigned decimal (0 when none).
uint64_t ParseLeadingDecimal(const char* text, size_t length);

}  // namespace tessweb

#endif  // TESSWEB_HTTP_MESSAGE_H_
