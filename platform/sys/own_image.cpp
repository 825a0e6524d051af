#include "platform/sys/own_image.h"

#include <windows.h>

#include <cstring>
#include <vector>

#include "platform/sys/alertable.h"
#include "platform/sys/scoped_handle.h"
#include "platform/sys/system_info.h"
#include "platform/utils/text.h"

namespace tessar {
namespace sys {

namespace {

// Held for the life of the process; closed by the system at exit.
HANDLE g_image = INVALID_HANDLE_VALUE;

bool ReadAt(HANDLE file, uint64_t offset, void* buffer, DWORD size) {
  OVERLAPPED at = {};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  return size == 0 || (ReadFile(file, buffer, size, &got, &at) && got == size);
}

bool SameBytes(HANDLE file, uint64_t offset, const BYTE* memory, DWORD size) {
  std::vector<BYTE> bytes(size);
  return ReadAt(file, offset, bytes.data(), size) &&
         (size == 0 || std::memcmp(bytes.data(), memory, size) == 0);
}

// The file against the image this process runs (see own_image.h).
bool MatchesLoadedImage(HANDLE file) {
  const BYTE* base = reinterpret_cast<const BYTE*>(GetModuleHandleW(nullptr));
  if (!base) return false;
  const IMAGE_DOS_HEADER* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  if (dos->e_magic != IMAGE_DOS_SIGNATURE) return false;
  const IMAGE_NT_HEADERS* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  if (nt->Signature != IMAGE_NT_SIGNATURE) return false;
  if (!SameBytes(file, 0, base, nt->OptionalHeader.SizeOfHeaders)) return false;
  if (reinterpret_cast<uintptr_t>(base) != nt->OptionalHeader.ImageBase) return true;
  const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
  for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
    if (section->Characteristics & IMAGE_SCN_MEM_WRITE) continue;  // changed while running
    DWORD size = section->SizeOfRawData;
    if (section->Misc.VirtualSize && section->Misc.VirtualSize < size) size = section->Misc.VirtualSize;
    if (!SameBytes(file, section->PointerToRawData, base + section->VirtualAddress, size))
      return false;
  }
  return true;
}

bool CopyOnce(HANDLE source, const std::wstring& destination) {
  LARGE_INTEGER length;
  if (!GetFileSizeEx(source, &length)) return false;
  bool ok;
  {
    ScopedFileHandle target(CreateFileW(destination.c_str(), GENERIC_WRITE, 0, nullptr,
                                        CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!target) return false;
    std::vector<BYTE> buffer(1 << 20);
    uint64_t offset = 0;
    const uint64_t total = static_cast<uint64_t>(length.QuadPart);
    ok = true;
    while (ok && offset < total) {
      DWORD piece = static_cast<DWORD>(total - offset < buffer.size() ? total - offset : buffer.size());
      DWORD written = 0;
      ok = ReadAt(source, offset, buffer.data(), piece) &&
           WriteFile(target.get(), buffer.data(), piece, &written, nullptr) && written == piece;
      offset += piece;
    }
    ok = ok && FlushFileBuffers(target.get());
  }
  if (!ok) DeleteFileW(destination.c_str());
  return ok;
}

}  // namespace

bool HoldOwnImage() {
  if (g_image != INVALID_HANDLE_VALUE) return true;
  std::string path = GetExePath();
  if (path.empty()) return false;
  // Shared for reading only: while held, nobody can write, rename or delete
  // the file (a name swap would need delete access).
  ScopedFileHandle file(CreateFileW(utils::Utf8ToWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file || !MatchesLoadedImage(file.get())) return false;
  g_image = file.release();
  return true;
}

bool CopyOwnImage(const std::string& destination) {
  if (!HoldOwnImage()) return false;
  std::wstring target = utils::Utf8ToWide(destination);
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (CopyOnce(g_image, target)) return true;
    AlertableSleep(1000);
  }
  return false;
}

}  // namespace sys
}  // namespace tessar
