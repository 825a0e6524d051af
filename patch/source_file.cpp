/*
 * Serves xdelta3 its source file through a block cache in one VirtualAlloc window. Open reads the
 * file's start into the window. A source that fits becomes one block; a larger or unsized one is
 * split into 32 blocks over the same bytes. GetBlock returns a cached block on a hit. On a miss it
 * refills the least recently used block of a seekable file, or, for an unsized source, uses the
 * blocks as a forward-only ring. EndPatch resets the per-patch state but keeps the handle and
 * window for the next Open; Close releases both.
 */
#include "patch/source_file.h"

#include <windows.h>

#include "patch/patch_message.h"
#include "patch/xdelta3_api.h"
#include "platform/utils/text.h"

namespace xpatch {
namespace {

// Source paths are converted into a fixed buffer of 511 units plus NUL.
constexpr int kPathUnits = 512;

tessar::sys::ScopedFileHandle OpenForReading(const char* path) {
  wchar_t wide[kPathUnits];
  if (path == nullptr || !tessar::utils::Utf8ToWideBuffer(path, wide, kPathUnits)) {
    SetLastError(ERROR_INVALID_NAME);
    return tessar::sys::ScopedFileHandle();
  }
  return tessar::sys::ScopedFileHandle(CreateFileW(wide, GENERIC_READ, FILE_SHARE_READ, nullptr,
                                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

// The smallest power of two not below value: 3000 gives 4096, and 0 or 1 gives 1.
uint32_t RoundUpPow2(uint32_t value) {
  uint32_t p = 1;
  while (p < value) p <<= 1;
  return p;
}

}  // namespace

SourceFile::~SourceFile() { Close(); }

// Opens the file and closes it again at once.
bool SourceFile::CanRead(const char* path) { return OpenForReading(path).is_valid(); }

// A held handle counts as readable without opening the file again.
bool SourceFile::CanRead() const { return file_.is_valid() || CanRead(name_.c_str()); }

void SourceFile::SetName(const char* path) {
  const char* name = path != nullptr ? path : "";
  // The same name keeps the handle and window for the next patch; a new name closes them first.
  if (name_ == name) return;
  Close();
  name_ = name;
}

bool SourceFile::Open(xd3_stream* stream, xd3_source* source) {
  EndPatch();
  if (name_.empty()) {
    PrintMessage("xdelta3: invalid file name: empty string\n");
    return false;
  }
  // A file held from the previous patch is read again from its start.
  if (file_ && !SeekTo(0)) Close();
  if (!file_) {
    file_ = OpenForReading(name_.c_str());
    if (!file_) {
      PrintMessage("xdelta3: file %s failed: %s: %s: %s\n", "open", "read", name_.c_str(),
                   SystemErrorText(GetLastError()).c_str());
      return false;
    }
    position_ = 0;
  }
  LARGE_INTEGER size;
  // Only a disk file reports a size here; a pipe's size stays unknown unless the first read comes
  // up short.
  sizeKnown_ = GetFileType(file_.get()) == FILE_TYPE_DISK && GetFileSizeEx(file_.get(), &size);
  size_ = sizeKnown_ ? static_cast<uint64_t>(size.QuadPart) : 0;

  uint32_t windowSize = kMaxWindow;
  if (sizeKnown_ && size_ < kMaxWindow) {
    // A file smaller than the largest window gets the next power of two: 100,000 bytes gives
    // 131,072, provided kMinWindow is no larger.
    windowSize = RoundUpPow2(size_ < kMinWindow ? kMinWindow : static_cast<uint32_t>(size_));
  }
  // A window is reused across patches only when its size is unchanged.
  if (window_ && windowSize_ != windowSize) window_.reset();
  if (!window_) {
    windowSize_ = windowSize;
    window_.reset(static_cast<uint8_t*>(
        VirtualAlloc(nullptr, windowSize_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE)));
    if (!window_) {
      windowSize_ = 0;
      PrintMessage("xdelta3: malloc: %s\n", SystemErrorText(GetLastError()).c_str());
      return false;
    }
  }

  // First one block over the whole window, filled with the file's start.
  blockSize_ = windowSize_;
  blockCount_ = 1;
  Block& first = blocks_[0];
  first.data = window_.get();
  // ReadFull succeeds at end of file with fewer bytes, so first.size can be below windowSize_.
  if (!ReadFull(window_.get(), windowSize_, &first.size)) {
    PrintMessage("xdelta3: error reading source: %s: %s\n", name_.c_str(),
                 SystemErrorText(GetLastError()).c_str());
    return false;
  }
  first.blkno = 0;
  first.valid = true;
  first.lastUse = ++tick_;
  // A short first read of an unsized source means the whole source is in the window, so its size
  // is now known.
  if (!sizeKnown_ && first.size < windowSize_) {
    sizeKnown_ = true;
    size_ = first.size;
  }

  // Too big for one window: the same bytes become blocks 0..31.
  if (!sizeKnown_ || size_ > windowSize_) {
    // Each of the 32 blocks is a thirty-second of the window and is already filled by the read
    // above.
    blockSize_ = windowSize_ / kBlockCount;
    blockCount_ = kBlockCount;
    for (int i = 0; i < kBlockCount; ++i) {
      blocks_[i].blkno = static_cast<uint64_t>(i);
      blocks_[i].data = window_.get() + static_cast<size_t>(i) * blockSize_;
      blocks_[i].size = blockSize_;
      blocks_[i].valid = true;
      blocks_[i].lastUse = ++tick_;
    }
    // A source still unsized after filling the window can only be read forward, so its blocks
    // become a ring keyed by blkno modulo kBlockCount.
    fifo_ = !sizeKnown_;
  }

  source->blksize = blockSize_;
  source->max_winsize = blockSize_;
  source->name = name_.c_str();
  source->ioh = this;
  int result =
      sizeKnown_ ? xd3_set_source_and_size(stream, source, size_) : xd3_set_source(stream, source);
  if (result != 0) {
    PrintMessage("xdelta3: %s: %s\n", stream->msg != nullptr ? stream->msg : "",
                 ResultText(result).c_str());
    return false;
  }
  // Block 0 is current after Open in either layout.
  MakeCurrent(&blocks_[0], source);
  open_ = true;
  return true;
}

int SourceFile::GetBlock(xd3_stream* stream, xd3_source* source, uint64_t blkno) {
  if (!open_ || !window_) {
    stream->msg = "source is not open";
    return XD3_INVALID_INPUT;
  }
  Block* block = nullptr;
  if (fifo_) {
    // In the ring, block 40 lives in slot 8. If that slot already holds a later block, block 40
    // was overwritten and cannot be read again.
    block = &blocks_[blkno % kBlockCount];
    if (block->valid && block->blkno == blkno) {
      ++hits_;
      MakeCurrent(block, source);
      return 0;
    }
    if (block->valid && block->blkno > blkno) {
      stream->msg = "non-seekable source: copy is too far back (try raising -B)";
      return XD3_TOOFARBACK;
    }
  } else {
    block = Lookup(blkno);
    if (block != nullptr) {
      ++hits_;
      MakeCurrent(block, source);
      return 0;
    }
    // On a seekable file a miss refills the least recently used block; it is marked invalid until
    // the read succeeds.
    block = LeastRecentlyUsed();
    block->valid = false;
    ++fills_;
  }
  ++misses_;

  uint64_t offset = blkno * blockSize_;
  // No seek is tried in ring mode. A failed seek also falls through to reading forward.
  if (position_ != offset && (fifo_ || !SeekTo(offset))) {
    // Not seekable: only forward, by reading the blocks in between.
    if (position_ > offset) {
      PrintMessage(
          "xdelta3: source can't seek backwards; requested block offset %llu "
          "source position is %llu\n",
          static_cast<unsigned long long>(offset), static_cast<unsigned long long>(position_));
      stream->msg = "non-seekable source: copy is too far back (try raising -B)";
      return XD3_TOOFARBACK;
    }
    // Each block skipped on the way is read into its ring slot, so a later request for it hits.
    while (position_ < offset) {
      uint64_t skipped = position_ / blockSize_;
      Block* fill = &blocks_[skipped % kBlockCount];
      fill->valid = false;
      if (!ReadFull(fill->data, blockSize_, &fill->size)) {
        PrintMessage("xdelta3: %s: %s: %s\n", "input read failed", name_.c_str(),
                     SystemErrorText(GetLastError()).c_str());
        return static_cast<int>(GetLastError());
      }
      // A short block before the target means the source ends before the requested offset.
      if (fill->size < blockSize_) {
        stream->msg = "non-seekable input is short";
        return XD3_INVALID_INPUT;
      }
      fill->blkno = skipped;
      fill->valid = true;
      fill->lastUse = ++tick_;
    }
  }

  // The target block may come back short at end of file; block->size records how many bytes it
  // holds.
  if (!ReadFull(block->data, blockSize_, &block->size)) {
    DWORD error = GetLastError();
    PrintMessage("xdelta3: %s: %s: %s\n", "input read failed", name_.c_str(),
                 SystemErrorText(error).c_str());
    // A failure without an error code still returns a nonzero result.
    return error != 0 ? static_cast<int>(error) : XD3_INVALID_INPUT;
  }
  block->blkno = blkno;
  block->valid = true;
  MakeCurrent(block, source);
  return 0;
}

void SourceFile::EndPatch() {
  open_ = false;
  blockSize_ = 0;
  // Every block is cleared to invalid, so Lookup finds nothing until the next Open fills them.
  for (Block& block : blocks_) block = Block();
  blockCount_ = 0;
  fifo_ = false;
  size_ = 0;
  sizeKnown_ = false;
  position_ = 0;
  bytesRead_ = 0;
  tick_ = hits_ = misses_ = fills_ = 0;
}

void SourceFile::Close() {
  if (file_ && !file_.close()) {
    PrintMessage("xdelta3: file %s failed: %s: %s: %s\n", "close", "read", name_.c_str(),
                 SystemErrorText(GetLastError()).c_str());
  }
  window_.reset();
  windowSize_ = 0;
  EndPatch();
}

bool SourceFile::ReadFull(uint8_t* buffer, uint32_t length, uint32_t* got) {
  *got = 0;
  // Loops because ReadFile may return fewer bytes than asked. A zero-byte read means end of file
  // and ends the loop as a success.
  while (*got < length) {
    DWORD n = 0;
    if (!ReadFile(file_.get(), buffer + *got, length - *got, &n, nullptr)) return false;
    if (n == 0) break;
    *got += n;
  }
  position_ += *got;
  bytesRead_ += *got;
  return true;
}

bool SourceFile::SeekTo(uint64_t offset) {
  LARGE_INTEGER to;
  to.QuadPart = static_cast<LONGLONG>(offset);
  if (!SetFilePointerEx(file_.get(), to, nullptr, FILE_BEGIN)) return false;
  position_ = offset;
  return true;
}

// Searches only the blocks in use; a hit refreshes its lastUse.
SourceFile::Block* SourceFile::Lookup(uint64_t blkno) {
  for (int i = 0; i < blockCount_; ++i) {
    if (blocks_[i].valid && blocks_[i].blkno == blkno) {
      blocks_[i].lastUse = ++tick_;
      return &blocks_[i];
    }
  }
  return nullptr;
}

SourceFile::Block* SourceFile::LeastRecentlyUsed() {
  Block* oldest = &blocks_[0];
  // Stops at the first invalid block it finds and returns it; otherwise it returns the block with
  // the smallest lastUse.
  for (int i = 0; i < blockCount_ && oldest->valid; ++i) {
    if (!blocks_[i].valid || blocks_[i].lastUse < oldest->lastUse) oldest = &blocks_[i];
  }
  oldest->lastUse = ++tick_;
  return oldest;
}

// onblk is the number of bytes the block actually holds, which is less than blksize only for the
// file's last block.
void SourceFile::MakeCurrent(Block* block, xd3_source* source) {
  source->curblkno = block->blkno;
  source->curblk = block->data;
  source->onblk = block->size;
}

}  // namespace xpatch
