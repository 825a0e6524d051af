// Helpers shared by the patch tests: the byte generators the fixtures were
// made from and in-memory streams for the engine.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "patch/x_patch.h"

namespace patch_test {

// The generators of make_fixtures.py.
inline std::string LcgBytes(uint32_t seed, size_t count) {
  std::string out(count, '\0');
  uint32_t x = seed;
  for (size_t i = 0; i < count; ++i) {
    x = x * 1103515245u + 12345u;
    out[i] = static_cast<char>(x >> 24);
  }
  return out;
}

inline std::string Periodic(size_t period, size_t count, uint32_t seed) {
  std::string unit = LcgBytes(seed, period);
  std::string out;
  out.reserve(count);
  while (out.size() < count) out.append(unit, 0, std::min(period, count - out.size()));
  return out;
}

inline std::string TextTarget() {
  std::string out;
  for (int i = 0; i < 120; ++i) out += "line " + std::to_string(i) + " of the text fixture\n";
  return out;
}

// Delivers a byte string in pieces of at most `chunk` bytes; can fail on
// the n-th call.
class MemoryIn : public xpatch::XInStream {
 public:
  MemoryIn(const void* data, size_t size, uint32_t chunk = UINT32_MAX)
      : data_(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size),
        chunk_(chunk) {}
  explicit MemoryIn(const std::string& data, uint32_t chunk = UINT32_MAX)
      : MemoryIn(data.data(), data.size(), chunk) {}

  bool Read(void* buffer, uint32_t* length) override {
    ++calls;
    if (failAtCall != 0 && calls >= failAtCall) return false;
    size_t left = data_.size() - pos_;
    size_t n = std::min<size_t>(std::min<size_t>(*length, chunk_), left);
    if (n > 0) std::memcpy(buffer, data_.data() + pos_, n);
    pos_ += n;
    *length = static_cast<uint32_t>(n);
    return true;
  }

  int calls = 0;
  int failAtCall = 0;  // 0: never

 private:
  std::vector<uint8_t> data_;
  size_t pos_ = 0;
  uint32_t chunk_;
};

// Collects what is written, remembering each call's length.
class MemoryOut : public xpatch::XOutStream {
 public:
  bool Write(const void* data, uint32_t length) override {
    if (failAtCall != 0 && static_cast<int>(writes.size()) + 1 >= failAtCall) return false;
    bytes.append(static_cast<const char*>(data), length);
    writes.push_back(length);
    return true;
  }

  std::string bytes;
  std::vector<uint32_t> writes;
  int failAtCall = 0;  // 0: never
};

// Records every progress report; answers false from call `stopAt` on.
class RecordingCallback : public xpatch::XPatch::Callback {
 public:
  bool OnProgress(const xpatch::XPatch::Progress* progress) override {
    reports.push_back(*progress);
    return stopAt == 0 || static_cast<int>(reports.size()) < stopAt;
  }

  std::vector<xpatch::XPatch::Progress> reports;
  int stopAt = 0;  // 0: never stop
};

}  // namespace patch_test
