// download_profile.exe LIST SLEEPMS|idle [detail|single|BUFFERSIZE]
// Profiles the installers' delta download loop: LIST holds lines
// "URL SIZE PATH"; every file is fetched with one BlockDownloader in the
// installers' calling order (Step, progress, alertable sleep of SLEEPMS, then
// Close and a 1 ms pause per file). With "idle" instead of SLEEPMS the pacing
// is the client installer's own: a 1 ms sleep only after a step that found
// nothing to do (LastStepIdle), else a zero one, and no pause per file. Reports, from
// QueryPerformanceCounter, the time spent inside Step split by the downloader's state, the time
// spent in the sleeps, and the number of Step calls, so the cost of each part of the loop can be
// read off directly.
#include <windows.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "download/block_connection.h"
#include "download/block_downloader.h"
#include "download/block_index.h"
#include "download/block_map.h"
#include "platform/sys/alertable.h"

namespace {

struct Item {
  std::string url;
  uint64_t size = 0;
  std::string path;
};

int64_t Now() {
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return t.QuadPart;
}

// The client installer's folder for temporary files: "partial" in the folder
// of the targets.
std::string TempFolderOf(const std::string& path) {
  size_t cut = path.find_last_of("/\\");
  return (cut == std::string::npos ? std::string() : path.substr(0, cut + 1)) + "partial\\";
}

}  // namespace

// The single-block path of a file of at most one block in a folder emptied
// for the run, its parts timed one by one: the ranged GET, then the
// temporary file's create (in the installer's "partial" folder), write and
// flush, its rename over the target while open, and its close.
int DetailSingle(const std::vector<Item>& items, double tick) {
  enum { kGetRunning, kGetDone, kCreate, kWrite, kFlush, kRename, kClose, kCount };
  static const char* kNames[kCount] = {
      "GET poll running", "GET poll done",     "temp create", "temp write",
      "temp flush",       "rename while open", "close"};
  int64_t time[kCount] = {};
  uint64_t calls[kCount] = {};
  const int64_t start = Now();
  tessweb::BlockConnection c;
  auto timed = [&](int part, int64_t t0) {
    time[part] += Now() - t0;
    ++calls[part];
  };
  for (const Item& item : items) {
    if (item.size == 0 || item.size > tessweb::kBlockSize) continue;
    char range[64];
    std::snprintf(range, sizeof(range), "bytes=0-%" PRIu64, item.size - 1);
    c.request().SetHeader("Range", range);
    c.block().SetLimit(item.size);
    c.Start(item.url.c_str(), false);
    for (;;) {
      uint32_t received = 0;
      int64_t t0 = Now();
      int r = c.Poll(&received);
      if (r == tessweb::BlockConnection::kPollRunning) {
        timed(kGetRunning, t0);
        continue;
      }
      timed(kGetDone, t0);
      if (r != tessweb::BlockConnection::kPollDone || c.block().size() != item.size) return 3;
      break;
    }
    const std::string temp = tessweb::SingleBlockTempPath(item.path, TempFolderOf(item.path));
    int64_t t0 = Now();
    tessweb::ScopedFileHandle file = tessweb::CreateInFolder(temp.c_str());
    timed(kCreate, t0);
    if (!file) return 3;
    t0 = Now();
    if (!tessweb::WriteAt(file.get(), 0, c.block().data(), c.block().size())) return 3;
    timed(kWrite, t0);
    t0 = Now();
    ::FlushFileBuffers(file.get());
    timed(kFlush, t0);
    t0 = Now();
    if (!tessweb::RenameOpenFile(file.get(), item.path.c_str())) return 3;
    timed(kRename, t0);
    t0 = Now();
    file.reset();
    timed(kClose, t0);
    c.Reset();
  }
  std::printf("single files=%u total=%.3f\n", static_cast<unsigned>(items.size()),
              (Now() - start) * tick);
  for (int i = 0; i < kCount; ++i) {
    std::printf("  %-20s calls=%" PRIu64 " time=%.3f\n", kNames[i], calls[i], time[i] * tick);
  }
  return 0;
}

int Detail(const std::vector<Item>& items, double tick, long bufferSize) {
  enum { kRunning, kDone, kGetRunning, kGetDone, kCreate, kWrite, kRemove, kCount };
  static const char* kNames[kCount] = {"HEAD poll running", "HEAD poll done", "GET poll running",
                                       "GET poll done",     "map create",     "block write",
                                       "index remove+close"};
  int64_t time[kCount] = {};
  uint64_t calls[kCount] = {};
  const int64_t start = Now();
  tessweb::BlockConnection c;
  for (const Item& item : items) {
    tessweb::BlockMap map;
    for (int head = 1; head >= 0; --head) {
      if (head) {
        c.request().RemoveHeader("Range");
        c.block().SetLimit(0);
      } else {
        char range[64];
        std::snprintf(range, sizeof(range), "bytes=0-%" PRIu64, item.size - 1);
        c.request().SetHeader("Range", range);
        c.block().SetLimit(item.size);
      }
      c.Start(item.url.c_str(), head != 0);
      // Experiment: another receive buffer size than the connection's own.
      if (bufferSize > 0) curl_easy_setopt(c.easy(), CURLOPT_BUFFERSIZE, bufferSize);
      for (;;) {
        uint32_t received = 0;
        int64_t t0 = Now();
        int r = c.Poll(&received);
        int64_t dt = Now() - t0;
        const int get = head ? 0 : kGetRunning - kRunning;
        if (r == tessweb::BlockConnection::kPollRunning) {
          time[kRunning + get] += dt;
          ++calls[kRunning + get];
          continue;
        }
        time[kDone + get] += dt;
        ++calls[kDone + get];
        if (r != tessweb::BlockConnection::kPollDone) return 3;
        break;
      }
      int64_t t0 = Now();
      if (head) {
        if (!map.Create(item.path.c_str(), item.size)) return 3;
        time[kCreate] += Now() - t0;
        ++calls[kCreate];
      } else {
        // A file of several blocks arrives here in one piece (a throughput
        // experiment): it cannot be written as block 0.
        if (!map.WriteBlock(0, c.block().data(), c.block().size()) && map.blocks() == 1) return 3;
        time[kWrite] += Now() - t0;
        ++calls[kWrite];
        t0 = Now();
        map.RemoveIndex();
        map.Close();
        time[kRemove] += Now() - t0;
        ++calls[kRemove];
      }
      c.Reset();
    }
  }
  std::printf("detail files=%u total=%.3f\n", static_cast<unsigned>(items.size()),
              (Now() - start) * tick);
  for (int i = 0; i < kCount; ++i) {
    std::printf("  %-20s calls=%" PRIu64 " time=%.3f\n", kNames[i], calls[i], time[i] * tick);
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: download_profile LIST SLEEPMS\n");
    return 2;
  }
  std::vector<Item> items;
  std::ifstream list(argv[1]);
  for (std::string line; std::getline(list, line);) {
    std::istringstream fields(line);
    Item item;
    if (fields >> item.url >> item.size >> item.path) items.push_back(item);
  }
  const bool installerPacing = std::string(argv[2]) == "idle";
  const int sleepMs = installerPacing ? 0 : std::atoi(argv[2]);
  LARGE_INTEGER freq;
  QueryPerformanceFrequency(&freq);
  const double tick = 1.0 / static_cast<double>(freq.QuadPart);
  if (argc == 4 && std::string(argv[3]) == "single") return DetailSingle(items, tick);
  if (argc == 4) return Detail(items, tick, std::atol(argv[3]));

  int64_t stepTime[4] = {}, sleepTime = 0, pauseTime = 0, closeTime = 0;
  uint64_t steps[4] = {}, idleSleeps = 0;
  const int64_t start = Now();
  tessweb::BlockDownloader downloader;
  for (const Item& item : items) {
    downloader.url = item.url;
    downloader.path = item.path;
    downloader.size = item.size;
    // The runs start from a folder emptied of their targets, as an install
    // does, and put their temporary files where it does.
    downloader.fresh_folder = true;
    downloader.temp_folder = TempFolderOf(item.path);
    int r;
    for (;;) {
      int state = downloader.state();
      int64_t t0 = Now();
      r = downloader.Step();
      int64_t t1 = Now();
      stepTime[state] += t1 - t0;
      ++steps[state];
      if (r != tessweb::BlockDownloader::kContinue) break;
      (void)downloader.GetProgress();
      if (installerPacing) {
        idleSleeps += downloader.LastStepIdle() ? 1 : 0;
        tessar::sys::AlertableSleep(downloader.LastStepIdle() ? 1 : 0);
      } else {
        tessar::sys::AlertableSleep(sleepMs);
      }
      sleepTime += Now() - t1;
    }
    if (r != tessweb::BlockDownloader::kComplete) {
      std::fprintf(stderr, "failed %d: %s\n", r, item.url.c_str());
      return 3;
    }
    int64_t t2 = Now();
    downloader.Close();
    int64_t t3 = Now();
    tessar::sys::AlertableSleep(installerPacing ? 0 : 1);
    closeTime += t3 - t2;
    pauseTime += Now() - t3;
  }
  const int64_t total = Now() - start;
  std::printf("files=%u total=%.3f\n", static_cast<unsigned>(items.size()), total * tick);
  static const char* kNames[4] = {"new", "probing", "downloading", "single block"};
  for (int i = 0; i < 4; ++i) {
    std::printf("step[%s] calls=%" PRIu64 " time=%.3f\n", kNames[i], steps[i], stepTime[i] * tick);
  }
  if (installerPacing) {
    std::printf("sleep(idle: %" PRIu64 " of 1 ms) time=%.3f close=%.3f pause(0) time=%.3f\n",
                idleSleeps, sleepTime * tick, closeTime * tick, pauseTime * tick);
  } else {
    std::printf("sleep(%d) time=%.3f close=%.3f pause(1) time=%.3f\n", sleepMs, sleepTime * tick,
                closeTime * tick, pauseTime * tick);
  }
  return 0;
}
