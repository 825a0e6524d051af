// The empty in-memory source behind fuzz/shim/patch/source_file.h.
#include "patch/source_file.h"

#include <cstdlib>

#include "patch/patch_message.h"
#include "patch/xdelta3_api.h"

namespace xpatch {

SourceFile::~SourceFile() { Close(); }

bool SourceFile::CanRead(const char* path) { return path != nullptr; }

bool SourceFile::Open(xd3_stream* stream, xd3_source* source) {
  // Closing first frees any window left by an earlier Open, so reopening does not leak it.
  Close();
  if (name_.empty()) {
    PrintMessage("xdelta3: invalid file name: empty string\n");
    return false;
  }
  // The window is zero-filled, though no block ever exposes any of its bytes.
  window_ = static_cast<uint8_t*>(std::calloc(kWindow, 1));
  if (window_ == nullptr) return false;
  source->blksize = kWindow;
  source->max_winsize = kWindow;
  source->name = name_.c_str();
  source->ioh = this;
  // A declared size of 0 tells xdelta3 the source is empty.
  int result = xd3_set_source_and_size(stream, source, 0);
  if (result != 0) {
    PrintMessage("xdelta3: %s: %s\n", stream->msg != nullptr ? stream->msg : "",
                 ResultText(result).c_str());
    return false;
  }
  // Block 0 is installed up front, holding zero bytes.
  source->curblkno = 0;
  source->curblk = window_;
  source->onblk = 0;
  return true;
}

int SourceFile::GetBlock(xd3_stream* stream, xd3_source* source, uint64_t blkno) {
  // Every call is counted, including ones made while the source is not open.
  ++requests_;
  if (window_ == nullptr) {
    stream->msg = "source is not open";
    return XD3_INVALID_INPUT;
  }
  // Every block of an empty file is empty.
  source->curblkno = blkno;
  source->curblk = window_;
  source->onblk = 0;
  return 0;
}

void SourceFile::Close() {
  // free of a null pointer does nothing, so Close may run repeatedly, as the destructor does.
  std::free(window_);
  window_ = nullptr;
}

}  // namespace xpatch
