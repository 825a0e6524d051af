// Block: the memory-backed response that collects the body of one block.
//
// The buffer (C heap) is made as large as the current request's limit at its
// first byte (in 4 MiB steps without a limit), is kept across blocks (Clear()
// only forgets the bytes) and is freed by Release() or the destructor: a
// small file's reply then holds no more than its own size. A body that would
// grow beyond the limit set for the current request is refused at once (the
// transfer aborts and overflowed() tells why), so a server that ignores the
// Range header cannot make us buffer the whole file.
#ifndef TESSWEB_BLOCK_H_
#define TESSWEB_BLOCK_H_

#include <cstdint>

#include "download/http_message.h"

namespace tessweb {

class Block : public HttpResponse {
 public:
  Block() = default;
  ~Block() override;
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;

  size_t Write(const char* data, size_t length) override;

  // Forgets the bytes, the headers and the overflow mark; keeps the buffer.
  void Clear();
  // Clear() and frees the buffer.
  void Release();
  // Most body bytes the current request may deliver.
  void SetLimit(uint64_t limit) { limit_ = limit; }

  const char* data() const { return data_; }
  uint32_t size() const { return size_; }
  uint32_t capacity() const { return capacity_; }
  bool overflowed() const { return overflowed_; }

 private:
  char* data_ = nullptr;
  uint32_t size_ = 0;
  uint32_t capacity_ = 0;
  uint64_t limit_ = UINT64_MAX;
  bool overflowed_ = false;
};

}  // namespace tessweb

#endif  // TESSWEB_BLOCK_H_
