#include "patch/x_patch.h"

#include <7zCrc.h>
#include <Xz.h>
#include <XzCrc64.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "patch/patch_message.h"
#include "patch/source_file.h"
#include "patch/xdelta3_api.h"

namespace xpatch {
namespace {

constexpr uint32_t kInputSize = 32768;
// Small enough that several engines fit the installer's memory target side
// by side: xdelta3 copies a section that spans two chunks into buffers of
// its own anyway, and a larger chunk was not faster.
constexpr uint32_t kDecodedSize = 524288;

// xdelta3 configuration of every patch.
constexpr uint32_t kWindowSize = 0x800000;
constexpr uint32_t kSmallPrevSize = 0x40000;
constexpr uint32_t kInstructionBuffer = 32768;

// Decoder result after a failed decode loop (xdelta3's codes are negative).
constexpr int kDecodeFailed = 1;

// Step results.
constexpr int kStepMore = 1;
constexpr int kStepDone = 0;
constexpr int kStepFailed = 2;

void* XzAlloc(ISzAllocPtr, size_t size) { return std::malloc(size); }
void XzFree(ISzAllocPtr, void* address) { std::free(address); }
const ISzAlloc kHeapAlloc = {XzAlloc, XzFree};

// xdelta3 sizes some buffers from numbers in the delta itself (the
// application header may claim up to 4 GiB) before reading them. A real
// decode needs at most a 16 MiB window plus its sections, so larger requests
// are refused and the patch fails instead of exhausting memory.
constexpr size_t kMaxDecoderAllocation = 64u << 20;

void* DecoderAlloc(void*, size_t items, usize_t size) {
  if (size != 0 && items > kMaxDecoderAllocation / size) return nullptr;
  return std::malloc(static_cast<size_t>(items) * size);
}
void DecoderFree(void*, void* address) { std::free(address); }

// The integrity checks of the XZ format fail without these tables.
void GenerateCrcTables() {
  static const bool ready = [] {
    CrcGenerateTable();
    Crc64GenerateTable();
    return true;
  }();
  (void)ready;
}

const char* XzErrorText(SRes result) {
  switch (result) {
    case SZ_ERROR_DATA:
      return "compressed data is corrupt";
    case SZ_ERROR_CRC:
      return "integrity check failed";
    case SZ_ERROR_UNSUPPORTED:
      return "unsupported filter or check";
    case SZ_ERROR_MEM:
      return "out of memory";
    case SZ_ERROR_NO_ARCHIVE:
      return "not an xz stream, or data after its end";
    case SZ_ERROR_ARCHIVE:
      return "corrupt stream header or index";
    case SZ_ERROR_INPUT_EOF:
      return "unexpected end of input";
    default:
      return "decoder error";
  }
}

void PrintDecodeError(const xd3_stream& stream, int result) {
  PrintMessage("xdelta3: %s: %s\n", stream.msg != nullptr ? stream.msg : "",
               ResultText(result).c_str());
  PrintMessage("xdelta3: normally this indicates that the source file is incorrect\n");
  PrintMessage("xdelta3: please verify the source file with sha1sum or equivalent\n");
}

}  // namespace

struct XPatch::State {
  State() {
    std::memset(&stream, 0, sizeof(stream));
    std::memset(&config, 0, sizeof(config));
    std::memset(&source, 0, sizeof(source));
    XzUnpacker_Construct(&xz, &kHeapAlloc);
  }
  ~State() {
    sourceFile.Close();
    XzUnpacker_Free(&xz);
    if (streamConfigured) xd3_free_stream(&stream);
    std::free(input);
    std::free(decoded);
  }

  // Starts the per-patch part over: positions, counters and a freshly
  // configured xdelta3 stream. The buffers, the XZ decoder's allocations
  // (its dictionary above all) and the source file stay for the next patch.
  int Restart() {
    consumed = filled = decodedFill = 0;
    inputEnded = false;
    decoderResult = 0;
    windows = 0;
    if (streamConfigured) xd3_free_stream(&stream);
    std::memset(&source, 0, sizeof(source));
    std::memset(&config, 0, sizeof(config));
    xd3_init_config(&config, 0);
    config.winsize = kWindowSize;
    config.sprevsz = kSmallPrevSize;
    config.iopt_size = kInstructionBuffer;
    config.alloc = DecoderAlloc;
    config.freef = DecoderFree;
    streamConfigured = true;  // xd3_config_stream clears the stream first
    return xd3_config_stream(&stream, &config);
  }

  uint8_t* input = nullptr;    // kInputSize: delta bytes as read
  uint8_t* decoded = nullptr;  // kDecodedSize: VCDIFF bytes for xdelta3
  uint32_t consumed = 0;       // input[consumed, filled) is still to decode
  uint32_t filled = 0;
  uint32_t decodedFill = 0;
  bool inputEnded = false;

  xd3_stream stream;
  xd3_config config;
  xd3_source source;
  bool streamConfigured = false;
  SourceFile sourceFile;
  int decoderResult = 0;
  uint64_t windows = 0;  // VCDIFF windows decoded completely

  CXzUnpacker xz;
};

XPatch::XPatch() = default;

XPatch::~XPatch() { Release(); }

bool XPatch::SetStream(const char* sourcePath, XInStream* in, XOutStream* out) {
  if (sourcePath == nullptr || in == nullptr || out == nullptr) return false;
  in_ = nullptr;
  out_ = nullptr;
  GenerateCrcTables();

  // The first patch allocates; later ones reuse what it allocated.
  if (!state_) {
    std::unique_ptr<State> state(new (std::nothrow) State());
    if (!state) return false;
    state->input = static_cast<uint8_t*>(std::malloc(kInputSize));
    state->decoded = static_cast<uint8_t*>(std::malloc(kDecodedSize));
    if (state->input == nullptr || state->decoded == nullptr) return false;
    state_ = std::move(state);
  }
  State& s = *state_;
  int result = s.Restart();
  if (result != 0) {
    PrintMessage("xdelta3: %s: %s\n", s.stream.msg != nullptr ? s.stream.msg : "",
                 ResultText(result).c_str());
    return false;
  }

  // A source held open from the previous patch is still readable: it was
  // opened with read sharing only, so nobody could change or remove it.
  s.sourceFile.SetName(sourcePath);
  if (!s.sourceFile.CanRead()) return false;
  XzUnpacker_Init(&s.xz);

  in_ = in;
  out_ = out;
  progress_ = Progress();
  return true;
}

int XPatch::Patch(const Params* params) {
  CloseDown();
  if (params == nullptr || !SetStream(params->sourcePath, params->in, params->out)) {
    return kFailure;
  }
  int result;
  do {
    result = Step();
    if (params->callback != nullptr && !params->callback->OnProgress(&progress_)) {
      CloseDown();
      return kCancelled;
    }
  } while (result == kStepMore);
  CloseDown();
  return result == kStepDone ? kSuccess : kFailure;
}

void XPatch::Release() {
  state_.reset();
  in_ = nullptr;
  out_ = nullptr;
}

void XPatch::CloseDown() {
  if (state_) {
    state_->sourceFile.EndPatch();
    xd3_close_stream(&state_->stream);
  }
  in_ = nullptr;
  out_ = nullptr;
}

int XPatch::Step() {
  if (!state_ || in_ == nullptr || out_ == nullptr) return kStepFailed;
  State& s = *state_;
  if (s.decoderResult == kDecodeFailed) return kStepFailed;

  // xdelta3 still holds part of the decoded buffer: let it finish that
  // before the buffer is refilled.
  if (s.decoderResult == XD3_OUTPUT) return DecodeStep();

  if (s.consumed == s.filled && !s.inputEnded) {
    s.consumed = 0;
    s.filled = kInputSize;
    if (!in_->Read(s.input, &s.filled) || s.filled > kInputSize) {
      s.filled = 0;
      PrintMessage("xpatch: cannot read the delta\n");
      return kStepFailed;
    }
    s.inputEnded = s.filled == 0;
    progress_.read += s.filled;
  }

  SizeT produced = kDecodedSize - s.decodedFill;
  SizeT used = s.filled - s.consumed;
  ECoderStatus status;
  SRes xzResult = XzUnpacker_Code(&s.xz, s.decoded + s.decodedFill, &produced, s.input + s.consumed,
                                  &used, s.inputEnded ? 1 : 0, CODER_FINISH_ANY, &status);
  if (xzResult != SZ_OK) {
    PrintMessage("xz: %s\n", XzErrorText(xzResult));
    return kStepFailed;
  }
  s.decodedFill += static_cast<uint32_t>(produced);
  s.consumed += static_cast<uint32_t>(used);
  bool progressed = produced != 0 || used != 0;

  if (s.decodedFill == kDecodedSize || (!progressed && s.decodedFill != 0)) {
    xd3_avail_input(&s.stream, s.decoded, s.decodedFill);
    int result = DecodeStep();
    if (result != kStepMore) return result;
  }
  if (progressed || s.decoderResult == XD3_OUTPUT) return kStepMore;
  return Finish();
}

// Runs the decode loop on the input already handed to xdelta3.
int XPatch::DecodeStep() {
  State& s = *state_;
  s.decoderResult = DecodeLoop();
  if (s.decoderResult == XD3_OUTPUT) return kStepMore;
  if (s.decoderResult == XD3_INPUT) {
    s.decodedFill = 0;
    return kStepMore;
  }
  return kStepFailed;
}

int XPatch::DecodeLoop() {
  State& s = *state_;
  xd3_stream* stream = &s.stream;
  xd3_set_flags(stream, stream->flags | XD3_FLUSH);
  for (;;) {
    int result = xd3_decode_input(stream);
    switch (result) {
      case XD3_INPUT:
        return XD3_INPUT;
      case XD3_OUTPUT:
        if (stream->avail_out > 0) {
          if (!out_->Write(stream->next_out, stream->avail_out)) {
            PrintMessage("xpatch: cannot write the target\n");
            return kDecodeFailed;
          }
          progress_.written += stream->avail_out;
        }
        xd3_consume_output(stream);
        return XD3_OUTPUT;
      case XD3_GOTHEADER:
        if (!s.sourceFile.Open(stream, &s.source)) return kDecodeFailed;
        break;
      case XD3_GETSRCBLK:
        if (s.sourceFile.GetBlock(stream, &s.source, s.source.getblkno) != 0) {
          PrintDecodeError(*stream, XD3_INVALID_INPUT);
          return kDecodeFailed;
        }
        break;
      case XD3_WINFINISH:
        ++s.windows;
        break;
      case XD3_WINSTART:
        break;
      default:
        PrintDecodeError(*stream, result);
        return kDecodeFailed;
    }
  }
}

// The input has ended and everything decoded was written: the patch is
// complete only when both formats ended where they may end.
int XPatch::Finish() {
  State& s = *state_;
  if (!XzUnpacker_IsStreamWasFinished(&s.xz)) {
    PrintMessage("xz: unexpected end of input\n");
    return kStepFailed;
  }
  if (s.windows == 0) {
    PrintMessage("xdelta3: no VCDIFF window in the delta\n");
    return kStepFailed;
  }
  int result = xd3_close_stream(&s.stream);
  if (result != 0) {
    PrintMessage("xdelta3: %s: %s\n", s.stream.msg != nullptr ? s.stream.msg : "",
                 ResultText(result).c_str());
    return kStepFailed;
  }
  return kStepDone;
}

}  // namespace xpatch
