// XPatch: rebuilds a target from a delta, an XZ-compressed VCDIFF stream
// (RFC 3284, as written by xdelta3), applied to a source file. The delta
// comes from an XInStream and the target goes to an XOutStream; the source
// is a file named by path (the installers pass an empty file, so each delta
// carries its whole target).
//
// Bytes flow one way: input stream -> 32 KiB input buffer -> XZ decoder ->
// 512 KiB decoded buffer -> xdelta3 -> output stream, one Write per decoded
// VCDIFF window straight from xdelta3's buffer. The engine works in steps
// (at most one 32 KiB read each) and reports progress after every step.
//
// One object serves any number of patches one after another and keeps what
// the first one allocated (the buffers, the XZ decoder's dictionary, the
// source file and its window) until Release or destruction: rebuilding
// thousands of small files then costs no allocation and no source open per
// file. Each patch still starts its decoders over, so nothing of one
// target reaches the next.
//
// A patch succeeds only when the XZ stream ended with its checks verified
// and the VCDIFF stream decoded at least one window and ended on a window
// boundary: a truncated or corrupted delta fails, it is never a success
// with a short target. On failure the output keeps what was written so far.
//
// Two threads for a large delta. Once a patch has filled four decoded
// buffers (the VCDIFF stream is longer than 2 MiB), its XZ decoding moves
// to a thread of the object's own while the calling thread goes on reading
// the delta, running xdelta3 and writing: XZ decoding is most of a rebuild's
// work, and the two halves then use two cores. Small deltas never start the
// thread. The thread is made the first time it is needed, waits between
// patches and ends in Release or the destructor. Between the two: a few
// 32 KiB input slots one way, three 512 KiB decoded buffers the other, under
// one lock. The XZ decoder is used by one thread at a time (the calling
// thread until the hand-over, then the XZ thread until the patch ends),
// xdelta3's stream only by the calling thread.
//
// Threading: one patch at a time, every call of the streams and the
// callback on the calling thread. Every wait is alertable; an abort of the
// calling thread (ThreadExceptionAbort from an alertable wait, its own or
// a stream's) still stops the XZ thread's work before it leaves Patch.
// Streams and callback are not owned.
#pragma once

#include <cstdint>
#include <memory>

#include "patch/x_stream.h"

namespace xpatch {

class XPatch {
 public:
  struct Progress {
    uint64_t read = 0;     // compressed delta bytes delivered by the input
    uint64_t written = 0;  // target bytes accepted by the output
  };

  class Callback {
   public:
    // Called after every step, the last included. false cancels the patch.
    virtual bool OnProgress(const Progress* progress) = 0;

   protected:
    ~Callback() = default;
  };

  struct Params {
    XInStream* in = nullptr;
    XOutStream* out = nullptr;
    const char* sourcePath = nullptr;  // UTF-8
    Callback* callback = nullptr;      // may be null
  };

  // Results of Patch.
  static constexpr int kSuccess = 0;
  static constexpr int kFailure = 2;
  static constexpr int kCancelled = 3;

  XPatch();
  ~XPatch();
  XPatch(const XPatch&) = delete;
  XPatch& operator=(const XPatch&) = delete;

  // Prepares a patch. false when an argument is null or the source file
  // cannot be opened for reading. Patch repeats this itself, so a call
  // beforehand serves as the check.
  bool SetStream(const char* sourcePath, XInStream* in, XOutStream* out);

  // Runs a whole patch: kSuccess, kFailure or kCancelled. Always ends the
  // run before returning (the streams are let go); the object can run the
  // next patch.
  int Patch(const Params* params);

  // Frees what SetStream allocated and closes the source file.
  void Release();

 private:
  struct State;

  int Step();
  int ThreadedStep();
  int DecodeStep();
  int DecodeLoop();
  int Finish();
  void CloseDown();

  XInStream* in_ = nullptr;
  XOutStream* out_ = nullptr;
  Progress progress_;
  std::unique_ptr<State> state_;  // decoders, buffers and source; null when released
};

}  // namespace xpatch
