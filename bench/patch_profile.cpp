// patch_profile.exe EMPTY LIST
// Profiles the installers' rebuild loop: LIST holds lines "DELTA TARGET";
// every target is rebuilt from EMPTY the way Installer::Apply does it
// (target and delta opened as file streams, one XPatch for the whole list,
// SHA-256 of the bytes as they are written, the target cut only when it was
// there before) and QueryPerformanceCounter splits the time between
// opening, SetStream, the patch itself, Finish, closing and the hash's
// final step, so per-file costs can be told from per-byte costs.
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "installer/file_check.h"
#include "patch/x_file.h"
#include "patch/x_patch.h"

namespace {

int64_t Now() {
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return t.QuadPart;
}

// Pass-through streams that count and time the engine's reads and writes.
struct TimedIn : xpatch::XInStream {
  explicit TimedIn(xpatch::XInStream* inner) : inner(inner) {}
  bool Read(void* buffer, uint32_t* length) override {
    int64_t t0 = Now();
    bool ok = inner->Read(buffer, length);
    time += Now() - t0;
    ++calls;
    return ok;
  }
  xpatch::XInStream* inner;
  int64_t time = 0;
  uint64_t calls = 0;
};

// Writes through and hashes what was written, timing the two apart.
struct TimedOut : xpatch::XOutStream {
  explicit TimedOut(xpatch::XOutStream* inner) : inner(inner) {}
  bool Write(const void* data, uint32_t length) override {
    int64_t t0 = Now();
    bool ok = inner->Write(data, length);
    int64_t t1 = Now();
    time += t1 - t0;
    ++calls;
    if (ok) ok = hasher.Update(data, length);
    hashTime += Now() - t1;
    return ok;
  }
  xpatch::XOutStream* inner;
  halcyte::Sha256Hasher hasher;
  int64_t time = 0;
  int64_t hashTime = 0;
  uint64_t calls = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: patch_profile EMPTY LIST\n");
    return 2;
  }
  std::vector<std::pair<std::string, std::string>> items;
  std::ifstream list(argv[2]);
  for (std::string line; std::getline(list, line);) {
    std::istringstream fields(line);
    std::string delta, target;
    if (fields >> delta >> target) items.emplace_back(delta, target);
  }
  LARGE_INTEGER freq;
  QueryPerformanceFrequency(&freq);
  const double tick = 1.0 / static_cast<double>(freq.QuadPart);
  enum { kOpen, kSetStream, kPatch, kFinish, kClose, kHash, kCount };
  static const char* kNames[kCount] = {"open",   "SetStream", "Patch",
                                       "Finish", "close",     "SHA-256 final"};
  int64_t time[kCount] = {};
  uint64_t bytes = 0;
  int64_t readTime = 0, writeTime = 0, hashUpdateTime = 0;
  uint64_t reads = 0, writes = 0;
  const int64_t start = Now();
  xpatch::XPatch patch;
  for (const auto& item : items) {
    int64_t t = Now();
    auto lap = [&t](int64_t* slot) {
      int64_t now = Now();
      *slot += now - t;
      t = now;
    };
    std::string hash;
    {
      halcyte::XOutFile out;
      if (!out.stream().Open(item.second.c_str(), OPEN_ALWAYS, GENERIC_WRITE, FILE_SHARE_READ,
                             FILE_ATTRIBUTE_NORMAL, 0)) {
        return 3;
      }
      const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
      halcyte::XInFile in;
      if (!in.stream().Open(item.first.c_str(), OPEN_EXISTING, GENERIC_READ, FILE_SHARE_READ,
                            FILE_ATTRIBUTE_NORMAL, 0)) {
        return 3;
      }
      lap(&time[kOpen]);
      TimedIn timedIn(&in);
      TimedOut timedOut(&out);
      if (!patch.SetStream(argv[1], &timedIn, &timedOut)) return 3;
      lap(&time[kSetStream]);
      xpatch::XPatch::Params params;
      params.in = &timedIn;
      params.out = &timedOut;
      params.sourcePath = argv[1];
      if (patch.Patch(&params) != 0) return 3;
      lap(&time[kPatch]);
      readTime += timedIn.time;
      writeTime += timedOut.time;
      hashUpdateTime += timedOut.hashTime;
      reads += timedIn.calls;
      writes += timedOut.calls;
      if (existed && !out.Finish()) return 3;
      lap(&time[kFinish]);
      if (!timedOut.hasher.Finish(&hash)) return 3;
      lap(&time[kHash]);
    }
    lap(&time[kClose]);
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (GetFileAttributesExA(item.second.c_str(), GetFileExInfoStandard, &data)) {
      bytes += data.nFileSizeLow | (static_cast<uint64_t>(data.nFileSizeHigh) << 32);
    }
  }
  patch.Release();
  std::printf("files=%u bytes=%llu total=%.3f\n", static_cast<unsigned>(items.size()),
              static_cast<unsigned long long>(bytes), (Now() - start) * tick);
  for (int i = 0; i < kCount; ++i) std::printf("  %-10s time=%.3f\n", kNames[i], time[i] * tick);
  std::printf("  within Patch: %llu reads time=%.3f, %llu writes time=%.3f, hashing time=%.3f\n",
              static_cast<unsigned long long>(reads), readTime * tick,
              static_cast<unsigned long long>(writes), writeTime * tick, hashUpdateTime * tick);
  return 0;
}
