#include "patch/x_patch.h"

#include <7zCrc.h>
#include <Xz.h>
#include <XzCrc64.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "patch/engine_thread.h"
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

// Buffers between the calling thread and the XZ thread (see x_patch.h). The
// input slots hold about as much compressed data as the decoded buffers
// hold decoded: the XZ thread keeps working while the calling thread writes
// a window.
constexpr int kInputSlots = 8;
constexpr int kDecodedSlots = 3;
// The hand-over comes after this many full decoded buffers (2 MiB of
// VCDIFF, a target of several MB): files that small are rebuilt several at
// once by the installers, which keeps the cores busy without a second
// thread per file.
constexpr int kBuffersBeforeThread = 4;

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
    StopProducing();
    EndThread();
    sourceFile.Close();
    XzUnpacker_Free(&xz);
    if (streamConfigured) xd3_free_stream(&stream);
    // Slot 0 of each ring is the single-thread buffer.
    for (int i = 1; i < kInputSlots; ++i) std::free(inputSlots[i]);
    for (int i = 1; i < kDecodedSlots; ++i) std::free(decodedSlots[i]);
    std::free(input);
    std::free(decoded);
  }

  // Starts the per-patch part over: positions, counters and a freshly
  // configured xdelta3 stream. The buffers, the XZ decoder's allocations
  // (its dictionary above all) and the source file stay for the next patch.
  int Restart() {
    consumed = filled = decodedFill = 0;
    fullBuffers = 0;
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
  int fullBuffers = 0;  // full decoded buffers given to xdelta3 in this patch
  bool inputEnded = false;

  xd3_stream stream;
  xd3_config config;
  xd3_source source;
  bool streamConfigured = false;
  SourceFile sourceFile;
  int decoderResult = 0;
  uint64_t windows = 0;  // VCDIFF windows decoded completely

  CXzUnpacker xz;

  // --- The XZ thread. ---
  void Lock() { lock.Enter(); }
  void Unlock() { lock.Leave(); }
  // Under the lock: a side that is waiting, or may be about to, is woken.
  void WakeCaller() {
    if (callerWaiting) callerWake.Set();
  }
  void WakeProducer() {
    if (producerWaiting) producerWake.Set();
  }

  // Moves this patch's XZ decoding to the thread, right after the calling
  // thread handed a full decoded buffer to xdelta3. false (nothing
  // changed) when the buffers or the thread cannot be had: the patch then
  // goes on on the calling thread alone.
  bool StartProducing(uint32_t inputConsumed, uint32_t inputFilled) {
    if (!AllocateRings() || !StartThread()) return false;
    Lock();
    // The rest of the input buffer is the first slot to decode; the full
    // decoded buffer is the one xdelta3 holds.
    inputLength[0] = inputFilled;
    inFirst = 0;
    inCount = 1;
    inPos = inputConsumed;
    decodedLength[0] = kDecodedSize;
    decFirst = 0;
    decCount = 1;
    decFill = 0;
    holding = true;
    xzEnded = false;
    xzResult = SZ_OK;
    stopWanted = false;
    producing = true;
    threaded = true;
    producerWake.Set();
    Unlock();
    return true;
  }

  // Ends the XZ thread's part of the patch and waits until it let go of the
  // decoder and the buffers. Never throws: runs in an abort's unwinding too.
  void StopProducing() {
    if (!threaded) return;
    Lock();
    stopWanted = true;
    WakeProducer();
    while (producing) {
      callerWaiting = true;
      Unlock();
      callerWake.WaitKeepingAborts();
      Lock();
    }
    callerWaiting = false;
    stopWanted = false;
    Unlock();
    threaded = false;
  }

  void EndThread() {
    if (!thread.started()) return;
    Lock();
    quit = true;
    producerWake.Set();
    Unlock();
    thread.Join();
    quit = false;
  }

  bool AllocateRings() {
    inputSlots[0] = input;
    decodedSlots[0] = decoded;
    for (int i = 1; i < kInputSlots; ++i) {
      if (inputSlots[i] == nullptr) inputSlots[i] = static_cast<uint8_t*>(std::malloc(kInputSize));
      if (inputSlots[i] == nullptr) return false;
    }
    for (int i = 1; i < kDecodedSlots; ++i) {
      if (decodedSlots[i] == nullptr) {
        decodedSlots[i] = static_cast<uint8_t*>(std::malloc(kDecodedSize));
      }
      if (decodedSlots[i] == nullptr) return false;
    }
    return true;
  }

  bool StartThread() {
    if (thread.started()) return true;
    return callerWake.Create() && producerWake.Create() &&
           thread.Start([](void* state) { static_cast<State*>(state)->Produce(); }, this);
  }

  // Under the lock: the thread has input (or the input ended) and a free
  // decoded buffer.
  bool CanDecode() const {
    return decCount < kDecodedSlots && (inCount > 0 || inputEnded);
  }

  // Under the lock: the production ended (stream end, error or stop).
  void EndProduction() {
    producing = false;
    callerWake.Set();
  }

  // The XZ thread: the same decoding the calling thread does alone, one
  // XzUnpacker_Code call at a time, outside the lock.
  void Produce() {
    Lock();
    for (;;) {
      if (quit) break;
      if (!producing || (!stopWanted && !CanDecode())) {
        producerWaiting = true;
        Unlock();
        producerWake.Wait();
        Lock();
        producerWaiting = false;
        continue;
      }
      if (stopWanted) {
        EndProduction();
        continue;
      }
      if (inCount > 0 && inPos == inputLength[inFirst]) {
        PopInput();
        continue;
      }
      // As on the calling thread: the input counts as finished once a
      // read returned nothing and every slot was decoded.
      const bool finished = inCount == 0;
      const uint8_t* from = inputSlots[inFirst] + (finished ? 0 : inPos);
      SizeT used = finished ? 0 : inputLength[inFirst] - inPos;
      const int slot = (decFirst + decCount) % kDecodedSlots;
      SizeT produced = kDecodedSize - decFill;
      uint8_t* to = decodedSlots[slot] + decFill;
      Unlock();
      ECoderStatus status;
      SRes result = XzUnpacker_Code(&xz, to, &produced, from, &used, finished ? 1 : 0,
                                    CODER_FINISH_ANY, &status);
      Lock();
      if (result != SZ_OK) {
        xzResult = result;
        EndProduction();
        continue;
      }
      inPos += static_cast<uint32_t>(used);
      decFill += static_cast<uint32_t>(produced);
      const bool progressed = produced != 0 || used != 0;
      if (inCount > 0 && inPos == inputLength[inFirst]) PopInput();
      if (decFill == kDecodedSize || (!progressed && decFill != 0)) {
        decodedLength[slot] = decFill;
        decFill = 0;
        ++decCount;
        WakeCaller();
      }
      if (!progressed) {
        xzEnded = true;
        EndProduction();
      }
    }
    Unlock();
  }

  // Under the lock: the first input slot was decoded completely.
  void PopInput() {
    inFirst = (inFirst + 1) % kInputSlots;
    --inCount;
    inPos = 0;
    WakeCaller();
  }

  bool threaded = false;  // this patch decodes XZ on the thread (calling thread's)
  bool holding = false;   // xdelta3 was given decodedSlots[decFirst] (calling thread's)
  uint8_t* inputSlots[kInputSlots] = {};
  uint8_t* decodedSlots[kDecodedSlots] = {};
  EngineLock lock;
  // Under the lock while the thread produces. The calling thread fills
  // input slot (inFirst + inCount) and consumes decoded buffer decFirst;
  // the thread decodes input slot inFirst from inPos into decoded buffer
  // (decFirst + decCount), decFill bytes of which it wrote so far.
  uint32_t inputLength[kInputSlots] = {};
  uint32_t decodedLength[kDecodedSlots] = {};
  int inFirst = 0;
  int inCount = 0;
  uint32_t inPos = 0;
  int decFirst = 0;
  int decCount = 0;
  uint32_t decFill = 0;
  bool producing = false;  // the thread owns the XZ decoder
  bool stopWanted = false;
  bool xzEnded = false;  // the decoder made no more progress: the input is used up
  SRes xzResult = SZ_OK;
  bool quit = false;
  bool callerWaiting = false;
  bool producerWaiting = false;
  EngineSignal callerWake;
  EngineSignal producerWake;
  EngineThread thread;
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
  // Whatever ends the run, an abort thrown out of a step included, the XZ
  // thread has let go of the decoder and the buffers before Patch leaves.
  struct StopProducing {
    State* state;
    ~StopProducing() { state->StopProducing(); }
  } stopProducing{state_.get()};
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
    state_->StopProducing();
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
  if (s.threaded) return ThreadedStep();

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
    const bool full = s.decodedFill == kDecodedSize;
    xd3_avail_input(&s.stream, s.decoded, s.decodedFill);
    int result = DecodeStep();
    if (result != kStepMore) return result;
    // A large delta: the rest of its XZ decoding runs on the thread.
    if (full && ++s.fullBuffers == kBuffersBeforeThread && s.StartProducing(s.consumed, s.filled)) {
      return kStepMore;
    }
  }
  if (progressed || s.decoderResult == XD3_OUTPUT) return kStepMore;
  return Finish();
}

// A step while the XZ thread decodes: at most one read, which comes first
// so the thread always has input, else one decoded buffer for xdelta3, else
// a wait for the thread.
int XPatch::ThreadedStep() {
  State& s = *state_;
  if (s.decoderResult == XD3_OUTPUT) return DecodeStep();
  s.Lock();
  if (s.holding) {
    // xdelta3 used up the buffer it was given.
    s.holding = false;
    s.decFirst = (s.decFirst + 1) % kDecodedSlots;
    --s.decCount;
    s.WakeProducer();
  }
  if (s.xzResult != SZ_OK) {
    SRes xzResult = s.xzResult;
    s.Unlock();
    PrintMessage("xz: %s\n", XzErrorText(xzResult));
    return kStepFailed;
  }
  if (!s.inputEnded && s.inCount < kInputSlots) {
    const int slot = (s.inFirst + s.inCount) % kInputSlots;
    s.Unlock();
    uint32_t length = kInputSize;
    if (!in_->Read(s.inputSlots[slot], &length) || length > kInputSize) {
      PrintMessage("xpatch: cannot read the delta\n");
      return kStepFailed;
    }
    progress_.read += length;
    s.Lock();
    if (length == 0) {
      s.inputEnded = true;
    } else {
      s.inputLength[slot] = length;
      ++s.inCount;
    }
    s.WakeProducer();
    s.Unlock();
    return kStepMore;
  }
  if (s.decCount > 0) {
    uint8_t* data = s.decodedSlots[s.decFirst];
    const uint32_t length = s.decodedLength[s.decFirst];
    s.holding = true;
    s.Unlock();
    xd3_avail_input(&s.stream, data, length);
    return DecodeStep();
  }
  if (!s.producing) {
    // Every decoded buffer was used: the decoder made no more progress.
    const bool ended = s.xzEnded;
    s.Unlock();
    return ended ? Finish() : kStepFailed;
  }
  s.callerWaiting = true;
  s.Unlock();
  s.callerWake.Wait();
  s.Lock();
  s.callerWaiting = false;
  s.Unlock();
  return kStepMore;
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
