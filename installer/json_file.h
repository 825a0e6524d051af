// Reading JSON documents from disk: the file-backed parse context and
// LoadJsonFile. Kept apart from json_object.h and package_spec.h, which
// are pure and build without Windows.
#pragma once

#include "installer/json_object.h"
#include "platform/sys/file_stream.h"

namespace halcyte {

class JsonObject : public jansson::JsonObject {
 public:
  // Feeds the parser from an open file, at the stream's current position
  // (which advances). The stream is not owned and must stay open while
  // the parse runs. Its waits become plain (SetPlainWait): jansson calls
  // Read from inside its C code, which an abort's exception must not cross.
  class ParseFile : public jansson::JsonObject::ParseContext {
   public:
    explicit ParseFile(tessar::sys::FileStream* stream) : stream_(stream) {
      stream_->SetPlainWait(true);
    }
    size_t Read(void* buffer, size_t size) override;

   private:
    tessar::sys::FileStream* stream_;
  };
};

// Reads and parses the whole file at `path` (UTF-8). When the file does not
// open, returns false and leaves `value` as it was; otherwise `value` drops
// what it held and receives the document, or nothing on a parse error
// (which is not reported further).
bool LoadJsonFile(const char* path, jansson::JsonObject* value);

}  // namespace halcyte
