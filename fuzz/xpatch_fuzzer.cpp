// The patch engine (patch/x_patch.cpp) over an empty source, natively: the
// source reader is the in-memory stand-in of fuzz/shim/patch/source_file.h.
//
// Input: byte 0 holds flags, byte 1 the read size of the input stream, the
// rest is the payload.
//   bit 0 set:   the payload is a VCDIFF stream, which the fuzzer wraps in
//                a valid XZ container (LZMA2 stored chunks, CRC32 check) so
//                that the xdelta3 side is reached past the XZ checks;
//   bit 0 clear: the payload is the delta file itself (XZ bytes).
//   bit 1 set:   the first patch is cancelled by the callback after
//                (byte 0 >> 2) steps; the same engine then runs again.
//
// Properties:
// - Patch returns success, failure or cancelled, never anything else; the
//   progress counters match the bytes read and written.
// - For a wrapped payload the outcome and the target equal a one-shot
//   decode of the same VCDIFF with xdelta3's own loop (a success needs at
//   least one window and a stream that ends on a window boundary).
// - A cancelled patch leaves the engine able to run the next one, which
//   then gives the same result as a fresh engine.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "patch/x_patch.h"
#include "patch/xdelta3_api.h"

namespace {

constexpr size_t kMaxTarget = 16 << 20;

class MemoryIn : public xpatch::XInStream {
 public:
  MemoryIn(const std::string& bytes, uint32_t chunk) : bytes_(bytes), chunk_(chunk) {}
  bool Read(void* buffer, uint32_t* length) override {
    size_t n = bytes_.size() - at_;
    if (n > *length) n = *length;
    if (n > chunk_) n = chunk_;
    std::memcpy(buffer, bytes_.data() + at_, n);
    at_ += n;
    *length = static_cast<uint32_t>(n);
    return true;
  }
  size_t at() const { return at_; }

 private:
  const std::string& bytes_;
  uint32_t chunk_;
  size_t at_ = 0;
};

class MemoryOut : public xpatch::XOutStream {
 public:
  bool Write(const void* data, uint32_t length) override {
    if (bytes.size() + length > kMaxTarget) {
      full = true;
      return false;
    }
    bytes.append(static_cast<const char*>(data), length);
    return true;
  }
  std::string bytes;
  bool full = false;
};

class CancelAfter : public xpatch::XPatch::Callback {
 public:
  explicit CancelAfter(unsigned steps) : left_(steps) {}
  bool OnProgress(const xpatch::XPatch::Progress* progress) override {
    last = *progress;
    ++calls;
    if (left_ == 0) return false;
    --left_;
    return true;
  }
  xpatch::XPatch::Progress last;
  unsigned calls = 0;

 private:
  unsigned left_;
};

// --- a minimal XZ writer: one block of stored LZMA2 chunks ---------------

void Le32(std::string* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>(v >> (8 * i)));
}

void Varint(std::string* out, uint64_t v) {
  while (v >= 0x80) {
    out->push_back(static_cast<char>((v & 0x7F) | 0x80));
    v >>= 7;
  }
  out->push_back(static_cast<char>(v));
}

uint32_t Crc(const std::string& s, size_t from = 0, size_t n = std::string::npos) {
  if (n == std::string::npos) n = s.size() - from;
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(s.data() + from), static_cast<uInt>(n)));
}

std::string WrapInXz(const std::string& payload) {
  std::string xz(
      "\xFD"
      "7zXZ\0\0\x01",
      8);  // magic, flags: CRC32 check
  Le32(&xz, Crc(xz, 6, 2));

  std::string header;
  header.push_back(2);     // (12 / 4) - 1
  header.push_back(0);     // one filter, no sizes
  header.push_back(0x21);  // LZMA2
  header.push_back(1);     // properties size
  header.push_back(0);     // dictionary 4 KiB (stored chunks need none)
  header.append(3, '\0');  // padding to 8
  Le32(&header, Crc(header));

  std::string block = header;
  for (size_t at = 0; at < payload.size(); at += 0x10000) {
    size_t n = payload.size() - at < 0x10000 ? payload.size() - at : 0x10000;
    block.push_back(at == 0 ? 1 : 2);  // stored chunk (with dictionary reset first)
    block.push_back(static_cast<char>((n - 1) >> 8));
    block.push_back(static_cast<char>((n - 1) & 0xFF));
    block.append(payload, at, n);
  }
  block.push_back(0);  // end of LZMA2
  uint64_t unpadded = block.size() + 4;
  while (block.size() % 4) block.push_back(0);
  Le32(&block, Crc(payload));
  xz += block;

  std::string index;
  index.push_back(0);
  Varint(&index, 1);
  Varint(&index, unpadded);
  Varint(&index, payload.size());
  while (index.size() % 4) index.push_back(0);
  Le32(&index, Crc(index));
  xz += index;

  std::string footer;
  Le32(&footer, static_cast<uint32_t>(index.size() / 4 - 1));
  footer.append("\0\x01", 2);
  std::string crc;
  Le32(&crc, Crc(footer));
  xz += crc + footer + "YZ";
  return xz;
}

// --- a one-shot xdelta3 decode of a whole VCDIFF against an empty source ---

enum class Outcome { kSuccess, kFailure, kTooBig };

Outcome ReferenceDecode(const std::string& vcdiff, std::string* target) {
  xd3_stream stream;
  xd3_config config;
  xd3_source source;
  std::memset(&stream, 0, sizeof(stream));
  std::memset(&source, 0, sizeof(source));
  xd3_init_config(&config, 0);
  config.winsize = 0x800000;
  if (xd3_config_stream(&stream, &config) != 0) return Outcome::kFailure;
  static uint8_t empty[0x10000];
  Outcome outcome = Outcome::kFailure;
  uint64_t windows = 0;
  xd3_avail_input(&stream, reinterpret_cast<const uint8_t*>(vcdiff.data()),
                  static_cast<usize_t>(vcdiff.size()));
  xd3_set_flags(&stream, stream.flags | XD3_FLUSH);
  for (bool more = true; more;) {
    switch (xd3_decode_input(&stream)) {
      case XD3_INPUT:
        if (windows > 0 && xd3_close_stream(&stream) == 0) outcome = Outcome::kSuccess;
        more = false;
        break;
      case XD3_OUTPUT:
        if (target->size() + stream.avail_out > kMaxTarget) {
          outcome = Outcome::kTooBig;
          more = false;
          break;
        }
        target->append(reinterpret_cast<const char*>(stream.next_out), stream.avail_out);
        xd3_consume_output(&stream);
        break;
      case XD3_GOTHEADER:
        source.blksize = sizeof(empty);
        source.max_winsize = sizeof(empty);
        source.name = "empty";
        if (xd3_set_source_and_size(&stream, &source, 0) != 0) {
          more = false;
          break;
        }
        source.curblkno = 0;
        source.curblk = empty;
        source.onblk = 0;
        break;
      case XD3_GETSRCBLK:
        source.curblkno = source.getblkno;
        source.curblk = empty;
        source.onblk = 0;
        break;
      case XD3_WINFINISH:
        ++windows;
        break;
      case XD3_WINSTART:
        break;
      default:
        more = false;
        break;
    }
  }
  xd3_close_stream(&stream);
  xd3_free_stream(&stream);
  return outcome;
}

int RunPatch(xpatch::XPatch* engine, const std::string& delta, uint32_t chunk,
             xpatch::XPatch::Callback* callback, MemoryOut* out, size_t* read) {
  MemoryIn in(delta, chunk);
  xpatch::XPatch::Params params;
  params.in = &in;
  params.out = out;
  params.sourcePath = "empty";
  params.callback = callback;
  int result = engine->Patch(&params);
  FUZZ_CHECK(result == xpatch::XPatch::kSuccess || result == xpatch::XPatch::kFailure ||
             result == xpatch::XPatch::kCancelled);
  *read = in.at();
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > (1 << 20)) return 0;
  unsigned flags = data[0];
  uint32_t chunk = data[1] == 0 ? 0x8000 : data[1] * 97u;
  std::string payload(reinterpret_cast<const char*>(data + 2), size - 2);
  bool wrapped = flags & 1;
  std::string delta = wrapped ? WrapInXz(payload) : payload;

  xpatch::XPatch engine;
  if (flags & 2) {
    CancelAfter cancel(flags >> 2);
    MemoryOut out;
    size_t read = 0;
    int result = RunPatch(&engine, delta, chunk, &cancel, &out, &read);
    FUZZ_CHECK(cancel.calls >= 1);
    FUZZ_CHECK(cancel.calls <= (flags >> 2) + 1u);
    if (cancel.calls == (flags >> 2) + 1u) FUZZ_CHECK_EQ(result, xpatch::XPatch::kCancelled);
    FUZZ_CHECK_EQ(cancel.last.read, static_cast<uint64_t>(read));
    FUZZ_CHECK_EQ(cancel.last.written, static_cast<uint64_t>(out.bytes.size()));
  }

  CancelAfter watch(0xFFFFFFFFu);
  MemoryOut out;
  size_t read = 0;
  int result = RunPatch(&engine, delta, chunk, &watch, &out, &read);
  FUZZ_CHECK(result != xpatch::XPatch::kCancelled);
  FUZZ_CHECK_EQ(watch.last.read, static_cast<uint64_t>(read));
  FUZZ_CHECK_EQ(watch.last.written, static_cast<uint64_t>(out.bytes.size()));
  if (result == xpatch::XPatch::kSuccess) FUZZ_CHECK_EQ(read, delta.size());

  // The engine, after any outcome, runs a second patch like a fresh one.
  if (flags & 2) {
    xpatch::XPatch fresh;
    MemoryOut again;
    size_t readAgain = 0;
    FUZZ_CHECK_EQ(RunPatch(&fresh, delta, chunk, nullptr, &again, &readAgain), result);
    FUZZ_CHECK(again.bytes == out.bytes);
  }

  if (wrapped && !out.full) {
    std::string target;
    Outcome expected = ReferenceDecode(payload, &target);
    if (expected != Outcome::kTooBig) {
      if ((result == xpatch::XPatch::kSuccess) != (expected == Outcome::kSuccess)) {
        std::fprintf(stderr, "engine %d, one-shot decode %s\n", result,
                     expected == Outcome::kSuccess ? "succeeds" : "fails");
        FUZZ_CHECK(!"engine and one-shot decode disagree");
      }
      if (result == xpatch::XPatch::kSuccess) FUZZ_CHECK(out.bytes == target);
    }
  }
  return 0;
}
