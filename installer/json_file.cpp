/*
 * Loads a JSON document from disk by opening the file read-only and streaming it through ParseFile
 * into jansson's callback parser.
 */
#include "installer/json_file.h"

#include <windows.h>

#include <cstdint>

namespace halcyte {

size_t JsonObject::ParseFile::Read(void* buffer, size_t size) {
  // The stream takes a 32-bit count, so a larger request is cut to UINT32_MAX.
  uint32_t length = size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size);
  uint32_t transferred = 0;
  if (!stream_->Read(buffer, length, transferred)) return kReadError;
  return transferred;
}

bool LoadJsonFile(const char* path, jansson::JsonObject* value) {
  tessar::sys::FileStream file;
  if (!file.Open(path, OPEN_EXISTING, GENERIC_READ, FILE_SHARE_READ, FILE_ATTRIBUTE_NORMAL, 0)) {
    return false;
  }
  value->Reset();
  JsonObject::ParseFile context(&file);
  return value->Parse(context);
}

}  // namespace halcyte
