// HttpResponse::ParseHeaderLine and the header accessors over arbitrary
// header blocks. The input is cut into lines after each '\n' (the line end
// stays in the line, as libcurl hands it over) and fed one by one.
//
// A small model written from the header rules (status-line test, first
// value of a name wins, values from after the colon and its spaces) runs
// alongside; status, version and the header map must match it, and the
// Content-Length and Content-Range accessors must give the model's numbers.
// The Content-Range pair is then looked up as a block of a file whose size
// comes from the input: a block found must have exactly that range.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>

#include "download/block_index.h"
#include "download/http_message.h"
#include "fuzz_check.h"

namespace {

struct Model {
  int32_t status = 0;
  uint32_t version = 0;
  std::map<std::string, std::string> headers;
};

// A run of digits that ends before the line does.
bool ModelNumber(const std::string& line, size_t* pos, uint32_t* value) {
  uint32_t v = 0;
  size_t i = *pos;
  while (i < line.size() && line[i] >= '0' && line[i] <= '9') v = v * 10 + (line[i++] - '0');
  if (i == line.size()) return false;
  *pos = i;
  *value = v;
  return true;
}

void ModelLine(Model* m, const std::string& line) {
  if (line.size() >= 5 && line.compare(0, 5, "HTTP/") == 0) {
    size_t pos = 5;
    uint32_t major, minor, code;
    if (ModelNumber(line, &pos, &major) && line[pos++] == '.' && ModelNumber(line, &pos, &minor) &&
        line[pos++] == ' ' && ModelNumber(line, &pos, &code) && line[pos] == ' ') {
      m->status = static_cast<int32_t>(code);
      m->version = (major << 16) | (minor & 0xFFFF);
      m->headers.clear();
      return;
    }
  }
  size_t colon = line.find(':');
  if (colon == std::string::npos || colon == 0) return;
  size_t value = colon + 1;
  while (value < line.size() && line[value] == ' ') ++value;
  m->headers.emplace(line.substr(0, colon), line.substr(value));
}

uint64_t ModelDecimal(const std::string& text, size_t from) {
  uint64_t v = 0;
  for (size_t i = from; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    v = v * 10 + (text[i] - '0');
  }
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first 8 bytes, when present, are the file size for the block lookup.
  uint64_t fileSize = 0;
  if (size >= 8) {
    std::memcpy(&fileSize, data, 8);
    fileSize %= tessweb::kMaxFileSize + 2;
    data += 8;
    size -= 8;
  }

  tessweb::HttpResponse response;
  Model model;
  const char* text = reinterpret_cast<const char*>(data);
  size_t start = 0;
  while (start < size) {
    const void* nl = std::memchr(text + start, '\n', size - start);
    size_t end = nl ? static_cast<const char*>(nl) - text + 1 : size;
    // An exact-size heap copy, so a read past the line is caught.
    size_t length = end - start;
    char* line = new char[length];
    std::memcpy(line, text + start, length);
    response.ParseHeaderLine(line, length);
    delete[] line;
    ModelLine(&model, std::string(text + start, length));
    start = end;
  }
  response.ParseHeaderLine(nullptr, 0);

  FUZZ_CHECK_EQ(response.status, model.status);
  FUZZ_CHECK_EQ(response.version, model.version);
  FUZZ_CHECK(response.headers == model.headers);

  auto length = model.headers.find("Content-Length");
  uint64_t expectedLength = length == model.headers.end() ? 0 : ModelDecimal(length->second, 0);
  FUZZ_CHECK_EQ(response.GetContentLength(), expectedLength);
  FUZZ_CHECK_EQ(response.HasHeader("Content-Length"), length != model.headers.end());

  uint64_t offset = 1, count = 1;
  response.GetContentRange(&offset, &count);
  uint64_t expectedOffset = 0, expectedCount = 0;
  auto range = model.headers.find("Content-Range");
  if (range != model.headers.end()) {
    size_t space = range->second.find(' ');
    size_t dash = range->second.find('-');
    if (space != std::string::npos && dash != std::string::npos && space < dash) {
      expectedOffset = ModelDecimal(range->second, space + 1);
      expectedCount = ModelDecimal(range->second, dash + 1) - expectedOffset + 1;
    }
  }
  FUZZ_CHECK_EQ(offset, expectedOffset);
  FUZZ_CHECK_EQ(count, expectedCount);

  int32_t block = tessweb::FindBlockOf(fileSize, offset, count);
  if (block >= 0) {
    uint64_t o = 0, l = 0;
    FUZZ_CHECK(tessweb::BlockRangeOf(fileSize, static_cast<uint32_t>(block), &o, &l));
    FUZZ_CHECK(o == offset && l == count);
    FUZZ_CHECK(count != 0 && count <= tessweb::kBlockSize);
  }

  int64_t modified = response.GetLastModified();
  if (model.headers.count("Last-Modified") == 0) FUZZ_CHECK_EQ(modified, int64_t{-1});
  return 0;
}
