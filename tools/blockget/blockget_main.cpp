// blockget.exe URL PATH [SIZE]
//
// Downloads URL into PATH with the block downloader, in the installers'
// calling order: Step, read progress, yield alertably, until Step stops
// returning 1. Prints "start BYTES SIZE" once the probe is done (BYTES is
// what an earlier, interrupted run left complete), "progress BYTES SIZE"
// about once a second, "complete SIZE" or "failed CODE" at the end, and
// "steps N ms T" (Step calls and elapsed milliseconds).
// Exit code: 0 when complete, the negative Step result otherwise. Run again
// after an interruption, it resumes from the block index beside PATH.
#include <windows.h>
#include <shellapi.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "download/block_downloader.h"
#include "platform/sys/alertable.h"
#include "platform/sys/scoped_handle.h"
#include "platform/utils/text.h"

namespace {

int Usage() {
  std::fprintf(stderr, "usage: blockget URL PATH [SIZE]\n");
  return 2;
}

}  // namespace

int main() {
  int argc = 0;
  tessar::sys::ScopedLocalMem<wchar_t**> args(::CommandLineToArgvW(::GetCommandLineW(), &argc));
  wchar_t** argv = args.get();
  if (!argv || argc < 3 || argc > 4) return Usage();

  tessweb::BlockDownloader downloader;
  downloader.url = tessar::utils::WideToUtf8(argv[1]);
  downloader.path = tessar::utils::WideToUtf8(argv[2]);
  if (argc == 4) {
    std::string size = tessar::utils::WideToUtf8(argv[3]);
    char* end = nullptr;
    downloader.size = std::strtoull(size.c_str(), &end, 10);
    if (size.empty() || *end) return Usage();
  }
  args.reset();

  bool started = false;
  DWORD first = ::GetTickCount();
  DWORD last_print = first;
  uint64_t steps = 0;
  int r;
  while ((r = downloader.Step()) == tessweb::BlockDownloader::kContinue) {
    ++steps;
    uint64_t progress = downloader.GetProgress();
    if (!started && downloader.state() == tessweb::BlockDownloader::kDownloading) {
      started = true;
      std::printf("start %" PRIu64 " %" PRIu64 "\n", progress, downloader.size);
      std::fflush(stdout);
    }
    DWORD now = ::GetTickCount();
    if (started && now - last_print >= 1000) {
      last_print = now;
      std::printf("progress %" PRIu64 " %" PRIu64 "\n", progress, downloader.size);
      std::fflush(stdout);
    }
    // Step itself waits up to 5 ms on the sockets: no further pacing unless
    // the step found nothing to do.
    tessar::sys::AlertableSleep(downloader.LastStepIdle() ? 1 : 0);
  }
  if (r == tessweb::BlockDownloader::kComplete) {
    std::printf("complete %" PRIu64 "\n", downloader.size);
  } else {
    std::printf("failed %d\n", r);
  }
  std::printf("steps %" PRIu64 " ms %lu\n", steps,
              static_cast<unsigned long>(::GetTickCount() - first));
  std::fflush(stdout);
  downloader.Close();
  return r;
}
