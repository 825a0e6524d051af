/*
 * Buffers one block's reply body on the C heap: Write appends within the limit, Clear keeps the
 * buffer for reuse, and Release or the destructor frees it.
 */
#include "download/block.h"

#include <cstdlib>
#include <cstring>

#include "download/block_index.h"

namespace tessweb {

Block::~Block() { std::free(data_); }

size_t Block::Write(const char* data, size_t length) {
  if (static_cast<uint64_t>(size_) + length > limit_) {
    overflowed_ = true;
    return 0;
  }
  if (capacity_ - size_ < length) {
    // With a limit the buffer grows straight to it; without one, to the next 4 MiB multiple past
    // the new size, so 0 bytes plus a 16 KiB chunk gives 4 MiB.
    uint64_t grown = limit_ != UINT64_MAX
                         ? limit_
                         : ((static_cast<uint64_t>(size_) + length) / kBlockSize + 1) * kBlockSize;
    if (grown > UINT32_MAX) return 0;
    void* p = std::realloc(data_, static_cast<size_t>(grown));
    if (!p) return 0;
    data_ = static_cast<char*>(p);
    capacity_ = static_cast<uint32_t>(grown);
  }
  std::memcpy(data_ + size_, data, length);
  size_ += static_cast<uint32_t>(length);
  return length;
}

void Block::Release() {
  Clear();
  std::free(data_);
  data_ = nullptr;
  capacity_ = 0;
}

void Block::Clear() {
  size_ = 0;
  headers.clear();
  overflowed_ = false;
}

}  // namespace tessweb
