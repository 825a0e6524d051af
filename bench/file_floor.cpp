// file_floor.exe ROOT LIST [plain]
// The file work a many-files install cannot do without, alone: no network,
// no decoding, no checks. LIST holds lines "DELTASIZE SIZE KEY" (KEY with
// '/' or '\'); ROOT must not exist yet (made here; the targets' folders are
// made before the timer, as the references' are).
//
// Per file, in the installer's order:
//   download: a new temporary file in a small folder of its own, its bytes
//             written, one flush, renamed by handle into the deltas' folder
//             (where all the deltas gather), closed;
//   rebuild:  the delta opened and read, a new working file written,
//             renamed by handle into the target's folder, both closed;
//   cleanup:  every delta deleted.
// With "plain" the download is only a create, a write and a close in the
// deltas' folder, and the rebuild writes the target in place: what a tool
// that neither flushes nor renames pays.
//
// Reports each operation's total time and its milliseconds per file, so the
// installer's own per-file time can be read against it.
#include <windows.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/sys/scoped_handle.h"

namespace {

using tessar::sys::ScopedFileHandle;

struct Item {
  uint32_t deltaSize = 0;
  uint32_t size = 0;
  std::wstring key;
};

int64_t Now() {
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return t.QuadPart;
}

std::wstring Wide(const std::string& s) {
  int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0);
  std::wstring w(n > 0 ? n - 1 : 0, L'\0');
  if (n > 1) MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, &w[0], n);
  return w;
}

bool RenameByHandle(HANDLE file, const std::wstring& target) {
  std::vector<char> buffer(sizeof(FILE_RENAME_INFO) + target.size() * sizeof(wchar_t));
  FILE_RENAME_INFO* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->ReplaceIfExists = TRUE;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
  std::memcpy(info->FileName, target.c_str(), target.size() * sizeof(wchar_t));
  return SetFileInformationByHandle(file, FileRenameInfo, info,
                                    static_cast<DWORD>(buffer.size())) != FALSE;
}

// The n-th delta's name in the deltas' folder.
std::wstring DeltaName(size_t n) {
  wchar_t name[32];
  swprintf(name, 32, L"d%05u", static_cast<unsigned>(n));
  return name;
}

enum {
  kCreateTemp, kWrite, kFlush, kRename, kClose,
  kOpenDelta, kRead, kCreateWork, kWriteWork, kPlace, kCloseBoth,
  kDelete, kCount
};
const char* const kNames[kCount] = {
    "download: create temp", "download: write",       "download: flush",
    "download: rename in",   "download: close",       "rebuild: open delta",
    "rebuild: read delta",   "rebuild: create work",  "rebuild: write",
    "rebuild: rename into target", "rebuild: close both", "cleanup: delete delta"};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: file_floor ROOT LIST [plain]\n");
    return 2;
  }
  const bool plain = argc == 4 && std::string(argv[3]) == "plain";
  const std::wstring root = Wide(argv[1]);
  std::vector<Item> items;
  std::ifstream list(argv[2]);
  for (std::string line; std::getline(list, line);) {
    std::istringstream fields(line);
    Item item;
    std::string key;
    if (!(fields >> item.deltaSize >> item.size >> key)) continue;
    for (char& c : key) {
      if (c == '/') c = '\\';
    }
    item.key = Wide(key);
    items.push_back(item);
  }
  const std::wstring deltas = root + L"\\deltas", temp = deltas + L"\\part",
                     work = root + L"\\work", out = root + L"\\out";
  for (const std::wstring& d : {root, deltas, temp, work, out}) CreateDirectoryW(d.c_str(), nullptr);
  for (const Item& item : items) {
    // The targets' folders, before the timer.
    for (size_t i = item.key.find(L'\\'); i != std::wstring::npos; i = item.key.find(L'\\', i + 1)) {
      CreateDirectoryW((out + L"\\" + item.key.substr(0, i)).c_str(), nullptr);
    }
  }
  std::vector<char> data(4 << 20, 'x');
  int64_t time[kCount] = {};
  auto timed = [&](int part, int64_t* t0) {
    int64_t t = Now();
    time[part] += t - *t0;
    *t0 = t;
  };
  const int64_t start = Now();
  // Download.
  for (size_t n = 0; n < items.size(); ++n) {
    const Item& item = items[n];
    const std::wstring name = DeltaName(n);
    int64_t t0 = Now();
    DWORD put = 0;
    if (plain) {
      ScopedFileHandle h(CreateFileW((deltas + L"\\" + name).c_str(), GENERIC_WRITE, 0, nullptr,
                                     CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
      timed(kCreateTemp, &t0);
      if (!h || !WriteFile(h.get(), data.data(), item.deltaSize, &put, nullptr)) return 3;
      timed(kWrite, &t0);
      h.reset();
      timed(kClose, &t0);
      continue;
    }
    // As the installer's downloads make it: renamable while open, written
    // through.
    ScopedFileHandle h(CreateFileW((temp + L"\\" + name + L".part").c_str(),
                                   GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr,
                                   CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH,
                                   nullptr));
    timed(kCreateTemp, &t0);
    if (!h || !WriteFile(h.get(), data.data(), item.deltaSize, &put, nullptr)) return 3;
    timed(kWrite, &t0);
    if (!FlushFileBuffers(h.get())) return 3;
    timed(kFlush, &t0);
    if (!RenameByHandle(h.get(), deltas + L"\\" + name)) return 3;
    timed(kRename, &t0);
    h.reset();
    timed(kClose, &t0);
  }
  const int64_t downloaded = Now();
  // Rebuild.
  for (size_t n = 0; n < items.size(); ++n) {
    const Item& item = items[n];
    const std::wstring name = DeltaName(n);
    int64_t t0 = Now();
    ScopedFileHandle in(CreateFileW((deltas + L"\\" + name).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    timed(kOpenDelta, &t0);
    DWORD got = 0;
    if (!in || !ReadFile(in.get(), data.data(), item.deltaSize, &got, nullptr)) return 4;
    timed(kRead, &t0);
    const std::wstring target = out + L"\\" + item.key;
    ScopedFileHandle o(CreateFileW(plain ? target.c_str() : (work + L"\\rebuilt-0.part").c_str(),
                                   GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr,
                                   CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    timed(kCreateWork, &t0);
    DWORD put = 0;
    if (!o || !WriteFile(o.get(), data.data(), item.size, &put, nullptr)) return 4;
    timed(kWriteWork, &t0);
    if (!plain) {
      if (!RenameByHandle(o.get(), target)) return 4;
      timed(kPlace, &t0);
    }
    o.reset();
    in.reset();
    timed(kCloseBoth, &t0);
  }
  const int64_t rebuilt = Now();
  for (size_t n = 0; n < items.size(); ++n) {
    const std::wstring name = DeltaName(n);
    int64_t t0 = Now();
    DeleteFileW((deltas + L"\\" + name).c_str());
    timed(kDelete, &t0);
  }
  const int64_t end = Now();
  LARGE_INTEGER freq;
  QueryPerformanceFrequency(&freq);
  const double tick = 1.0 / static_cast<double>(freq.QuadPart);
  const double files = items.empty() ? 1.0 : static_cast<double>(items.size());
  std::printf("floor%s files=%u total=%.3f download=%.3f rebuild=%.3f cleanup=%.3f\n",
              plain ? "(plain)" : "", static_cast<unsigned>(items.size()), (end - start) * tick,
              (downloaded - start) * tick, (rebuilt - downloaded) * tick, (end - rebuilt) * tick);
  for (int i = 0; i < kCount; ++i) {
    if (time[i] == 0) continue;
    std::printf("  %-30s time=%.3f per file=%.3f ms\n", kNames[i], time[i] * tick,
                time[i] * tick * 1000.0 / files);
  }
  return 0;
}
