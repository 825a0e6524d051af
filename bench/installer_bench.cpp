// installer_bench.exe SERVER INSTALLDIR
// Runs the client installer against SERVER and reports, as one line of
// key=value pairs, the time spent in stages 2 to 4 (specification, downloads,
// rebuild), within them in stage 3 (downloads) and stage 4 (rebuild), and the
// whole run. The worker is polled every 10 ms, like an owner would (the
// dialog polls every 500 ms): a finer poll would take CPU from the worker on
// a small machine. Memory is read from outside (bench/tollivo_bench/
// machine.py): under Wine the process's own peak counters report the current
// value, not a peak.
#include <windows.h>

#include <cstdio>
#include <string>

#include "installer/client_installer.h"

namespace {

double Seconds(const LARGE_INTEGER& from, const LARGE_INTEGER& to, const LARGE_INTEGER& freq) {
  return static_cast<double>(to.QuadPart - from.QuadPart) / static_cast<double>(freq.QuadPart);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: installer_bench SERVER INSTALLDIR\n");
    return 2;
  }
  LARGE_INTEGER freq, start, stage2 = {}, stage3 = {}, stage4 = {}, stage5 = {}, end;
  QueryPerformanceFrequency(&freq);
  QueryPerformanceCounter(&start);
  int result = 0;
  {
    halcyte::ClientInstaller installer;
    if (!installer.Init(argv[1])) {
      std::fprintf(stderr, "init failed\n");
      return 2;
    }
    installer.Start(argv[2]);
    for (;;) {
      int32_t stage = installer.stage();
      if (stage >= 2 && stage2.QuadPart == 0) QueryPerformanceCounter(&stage2);
      if (stage >= 3 && stage3.QuadPart == 0) QueryPerformanceCounter(&stage3);
      if (stage >= 4 && stage4.QuadPart == 0) QueryPerformanceCounter(&stage4);
      if (stage >= 5 && stage5.QuadPart == 0) QueryPerformanceCounter(&stage5);
      if (stage == 7) break;
      if (installer.error() != 0) {
        std::fprintf(stderr, "installer error %d at stage %d\n", installer.error(), stage);
        result = 3;
        break;
      }
      SleepEx(10, TRUE);
    }
  }
  QueryPerformanceCounter(&end);
  std::printf("stages2to4=%.3f download=%.3f rebuild=%.3f total=%.3f\n",
              stage5.QuadPart ? Seconds(stage2, stage5, freq) : -1.0,
              stage4.QuadPart ? Seconds(stage3, stage4, freq) : -1.0,
              stage5.QuadPart ? Seconds(stage4, stage5, freq) : -1.0, Seconds(start, end, freq));
  return result;
}
