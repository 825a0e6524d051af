// The source side of a patch: serves xdelta3's source-block requests from a
// file, after the reader of xdelta3's own command-line driver.
//
// At the delta's first window the file is opened and its first window of
// bytes read. A source that fits one window is held whole, as one block;
// a larger or unsized one is kept as 32 blocks of window/32 bytes, reused
// least-recently-used first (or strictly in turn, when the source cannot
// seek). The window is sized to the file, so an empty source costs a few
// pages and not the full 64 MiB.
//
// The file and its window stay open from one patch to the next while the
// name stays the same (the installers patch every file against the same
// empty source): the file is open with read sharing only, so it cannot be
// changed or removed meanwhile, and every patch still reads it again from
// its first byte. Close, or another name, lets it go.
//
// Owned by XPatch; one patch at a time, on the patching thread. The
// xd3_source it registers must outlive the decode and is owned by XPatch.
#pragma once

#include <cstdint>
#include <string>

#include "platform/sys/scoped_handle.h"

struct _xd3_stream;
struct _xd3_source;

namespace xpatch {

class SourceFile {
 public:
  SourceFile() = default;
  ~SourceFile();
  SourceFile(const SourceFile&) = delete;
  SourceFile& operator=(const SourceFile&) = delete;

  // Remembers the UTF-8 path; nothing is opened yet. Another path than
  // the current one closes the file held for it.
  void SetName(const char* path);
  const std::string& name() const { return name_; }

  // True when `path` exists and can be opened for reading (a check only:
  // the handle is closed again).
  static bool CanRead(const char* path);
  // The same for the current name; true at once while the file is held.
  bool CanRead() const;

  // Opens the file, reads its first window and registers it as the
  // stream's source. False after printing why.
  bool Open(_xd3_stream* stream, _xd3_source* source);

  // Makes block `blkno` the source's current block. 0, or the xdelta3 or
  // Win32 error code to fail the decode with (after printing why).
  int GetBlock(_xd3_stream* stream, _xd3_source* source, uint64_t blkno);

  // Ends a patch: forgets its blocks, keeps the file and the window for
  // the next patch of the same source.
  void EndPatch();

  // Closes the file and frees the window; the name stays.
  void Close();

 private:
  static constexpr int kBlockCount = 32;
  // The full window (64 MiB) for sources larger than that or of unknown
  // size; smaller sources get the next power of two, at least kMinWindow.
  static constexpr uint32_t kMaxWindow = 0x4000000;
  static constexpr uint32_t kMinWindow = 0x10000;

  struct Block {
    uint64_t blkno = 0;
    uint8_t* data = nullptr;
    uint32_t size = 0;  // bytes held
    bool valid = false;
    uint64_t lastUse = 0;  // LRU tick
  };

  bool ReadFull(uint8_t* buffer, uint32_t length, uint32_t* got);
  bool SeekTo(uint64_t offset);
  Block* Lookup(uint64_t blkno);
  Block* LeastRecentlyUsed();
  void MakeCurrent(Block* block, _xd3_source* source);

  std::string name_;
  tessar::sys::ScopedFileHandle file_;
  uint64_t size_ = 0;
  bool sizeKnown_ = false;
  uint64_t position_ = 0;
  uint64_t bytesRead_ = 0;

  bool open_ = false;  // Open succeeded for the current patch
  tessar::sys::ScopedVirtualMem<uint8_t*> window_;
  uint32_t windowSize_ = 0;
  uint32_t blockSize_ = 0;
  Block blocks_[kBlockCount];
  int blockCount_ = 0;
  bool fifo_ = false;
  uint64_t tick_ = 0;
  uint64_t hits_ = 0;
  uint64_t misses_ = 0;
  uint64_t fills_ = 0;
};

}  // namespace xpatch
