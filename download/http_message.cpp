#include "download/http_message.h"

#include <cstring>
#include <ctime>

// libcurl's HTTP date parser. Declared here rather than through <curl/curl.h>
// because that header pulls in <winsock2.h> on Windows, and this file stays
// free of Windows headers.
extern "C" time_t curl_getdate(const char* p, const time_t* unused);

namespace tessweb {

namespace {

// Reads a run of digits starting at *pos; false when the run reaches the
// end of the line (the status-line test then fails).
bool ReadNumber(const char* line, size_t length, size_t* pos, uint32_t* value) {
  uint32_t v = 0;
  size_t i = *pos;
  while (i < length && line[i] >= '0' && line[i] <= '9') {
    v = v * 10 + static_cast<uint32_t>(line[i] - '0');
    ++i;
  }
  if (i >= length) return false;
  *pos = i;
  *value = v;
  return true;
}

bool ParseStatusLine(const char* line, size_t length, uint32_t* major, uint32_t* minor,
                     uint32_t* code) {
  if (length < 5 || std::memcmp(line, "HTTP/", 5) != 0) return false;
  size_t pos = 5;
  if (!ReadNumber(line, length, &pos, major) || line[pos] != '.') return false;
  ++pos;
  if (!ReadNumber(line, length, &pos, minor) || line[pos] != ' ') return false;
  ++pos;
  if (!ReadNumber(line, length, &pos, code) || line[pos] != ' ') return false;
  return true;
}

}  // namespace

uint64_t ParseLeadingDecimal(const char* text, size_t length) {
  uint64_t v = 0;
  for (size_t i = 0; i < length && text[i] >= '0' && text[i] <= '9'; ++i) {
    v = v * 10 + static_cast<uint64_t>(text[i] - '0');
  }
  return v;
}

void HttpResponse::ParseHeaderLine(const char* line, size_t length) {
  if (!line) return;
  uint32_t major = 0, minor = 0, code = 0;
  if (ParseStatusLine(line, length, &major, &minor, &code)) {
    status = static_cast<int32_t>(code);
    version = (major << 16) | (minor & 0xFFFF);
    headers.clear();
    return;
  }
  const void* colon_ptr = std::memchr(line, ':', length);
  if (!colon_ptr) return;
  size_t colon = static_cast<const char*>(colon_ptr) - line;
  if (colon == 0) return;
  size_t value = colon + 1;
  while (value < length && line[value] == ' ') ++value;
  headers.emplace(std::string(line, colon), std::string(line + value, length - value));
}

uint64_t HttpResponse::GetContentLength() const {
  auto it = headers.find("Content-Length");
  if (it == headers.end()) return 0;
  return ParseLeadingDecimal(it->second.data(), it->second.size());
}

int64_t HttpResponse::GetLastModified() const {
  auto it = headers.find("Last-Modified");
  if (it == headers.end()) return -1;
  time_t t = curl_getdate(it->second.c_str(), nullptr);
  if (t == static_cast<time_t>(-1)) return -1;
  return static_cast<int64_t>(t);
}

void HttpResponse::GetContentRange(uint64_t* offset, uint64_t* length) const {
  *offset = 0;
  *length = 0;
  auto it = headers.find("Content-Range");
  if (it == headers.end()) return;
  const std::string& v = it->second;
  size_t space = v.find(' ');
  size_t dash = v.find('-');
  if (space == std::string::npos || dash == std::string::npos || space >= dash) return;
  uint64_t first = ParseLeadingDecimal(v.data() + space + 1, v.size() - space - 1);
  uint64_t last = ParseLeadingDecimal(v.data() + dash + 1, v.size() - dash - 1);
  *offset = first;
  *length = last - first + 1;
}

bool HttpResponse::GetContentRangeTotal(uint64_t* total) const {
  *total = 0;
  auto it = headers.find("Content-Range");
  if (it == headers.end()) return false;
  const std::string& v = it->second;
  size_t slash = v.find('/');
  if (slash == std::string::npos) return false;
  size_t i = slash + 1;
  size_t digits = 0;
  uint64_t value = 0;
  for (; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i, ++digits) {
    // More digits than 64 bits hold is no usable length either.
    if (value > (UINT64_MAX - 9) / 10) return false;
    value = value * 10 + static_cast<uint64_t>(v[i] - '0');
  }
  // Only the line end (and blanks before it) may follow the digits.
  for (; i < v.size(); ++i) {
    if (v[i] != ' ' && v[i] != '\t' && v[i] != '\r' && v[i] != '\n') return false;
  }
  if (digits == 0) return false;
  *total = value;
  return true;
}

}  // namespace tessweb
