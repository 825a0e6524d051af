// Cache: the file-backed response of HttpCaching::Fetch.
//
// The body is written as it arrives into a temporary file beside the target
// (target path + ".part"); Finish() moves it over the target. Until then the
// target keeps its old contents and time, so a failed or refused fetch never
// leaves an error page behind, nor a fresh time that would make the next
// conditional request answer 304. The temporary file is removed when the
// Cache is destroyed without Finish(). Lives for one fetch.
#ifndef TESSWEB_CACHE_H_
#define TESSWEB_CACHE_H_

#include <cstdint>
#include <string>

#include "download/file_helpers.h"
#include "download/http_message.h"

namespace tessweb {

class Cache : public HttpResponse {
 public:
  Cache() = default;
  ~Cache() override;
  Cache(const Cache&) = delete;
  Cache& operator=(const Cache&) = delete;

  // Prepares a fetch into `path`: notes the If-Modified-Since text of an
  // existing target (which must be openable for writing) and creates the
  // temporary file, with missing parent folders. False when either fails.
  bool Open(const char* path);
  // Appends to the temporary file; 0 (abort) without a file, on an error or
  // when the body would grow beyond the limit.
  size_t Write(const char* data, size_t length) override;
  // Most body bytes (after content decoding) this fetch may store.
  void SetLimit(uint64_t limit) { limit_ = limit; }
  // Cuts the temporary file at the body's end, sets its last-write time
  // (Last-Modified, else now) and moves it over the target.
  bool Finish();

  uint64_t written() const { return written_; }
  // Empty when the target did not exist.
  const std::string& lastModified() const { return last_modified_; }

 private:
  void Discard();

  ScopedFileHandle file_;  // the temporary file
  uint64_t written_ = 0;
  uint64_t limit_ = UINT64_MAX;
  std::string last_modified_;
  std::string path_;
  std::string temp_path_;
};

}  // namespace tessweb

#endif  // TESSWEB_CACHE_H_
