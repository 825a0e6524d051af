// Native stand-in for patch/source_file.h, found first on the include path
// of the patch fuzzer: the same SourceFile interface that patch/x_patch.cpp
// uses, serving an empty source from memory exactly as the Win32 reader
// serves an empty file (one 64 KiB window, block 0 holding no bytes,
// registered with xd3_set_source_and_size(..., 0)). No file is opened.
#pragma once

#include <cstdint>
#include <string>

struct _xd3_stream;
struct _xd3_source;

namespace xpatch {

class SourceFile {
 public:
  SourceFile() = default;
  ~SourceFile();
  SourceFile(const SourceFile&) = delete;
  SourceFile& operator=(const SourceFile&) = delete;

  void SetName(const char* path) { name_ = path != nullptr ? path : ""; }
  const std::string& name() const { return name_; }

  // Any non-null path "exists": the source is always empty.
  static bool CanRead(const char* path);
  bool CanRead() const { return CanRead(name_.c_str()); }

  bool Open(_xd3_stream* stream, _xd3_source* source);
  int GetBlock(_xd3_stream* stream, _xd3_source* source, uint64_t blkno);
  // Ends a patch; the window is made anew by the next Open.
  void EndPatch() {}
  void Close();

  // How often xdelta3 asked for a block (the fuzzer reads it).
  uint64_t requests() const { return requests_; }

 private:
  static constexpr uint32_t kWindow = 0x10000;

  std::string name_;
  uint8_t* window_ = nullptr;
  uint64_t requests_ = 0;
};

}  // namespace xpatch
