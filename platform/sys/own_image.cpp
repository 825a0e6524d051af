/*
 * Keeps the running executable's own file open from start-up and makes copies from that handle
 * rather than from its name. HoldOwnImage opens the file shared for reading only and checks it
 * with ImageFileMatches against the image the process runs. It then parks the handle in g_image
 * for the rest of the process. CopyOwnImage copies from g_image through CopyOnce, with retries.
 * Every read goes through ReadAt with an explicit offset, so no call depends on where an earlier
 * read left the file pointer.
 */
#include "platform/sys/own_image.h"

#include <windows.h>

#include <cstddef>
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

// Succeeds only when exactly size bytes are read at the 64-bit offset, which is split into Offset
// and OffsetHigh; a short read is a failure, and size 0 succeeds without calling ReadFile.
bool ReadAt(HANDLE file, uint64_t offset, void* buffer, DWORD size) {
  OVERLAPPED at = {};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  return size == 0 || (ReadFile(file, buffer, size, &got, &at) && got == size);
}

}  // namespace

bool ImageFileMatches(HANDLE file, const void* loaded) {
  const BYTE* base = static_cast<const BYTE*>(loaded);
  if (!base) return false;
  const IMAGE_DOS_HEADER* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  if (dos->e_magic != IMAGE_DOS_SIGNATURE) return false;
  const IMAGE_NT_HEADERS32* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
  // Only 32-bit images are compared; any other optional header magic returns false.
  if (nt->Signature != IMAGE_NT_SIGNATURE ||
      nt->OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR32_MAGIC) {
    return false;
  }
  const DWORD headerSize = nt->OptionalHeader.SizeOfHeaders;
  // This is the byte offset of the 4-byte ImageBase field within the headers, and headerSize must
  // cover it before it is read from the file copy.
  const size_t imageBaseAt = static_cast<size_t>(dos->e_lfanew) +
                             offsetof(IMAGE_NT_HEADERS32, OptionalHeader.ImageBase);
  if (headerSize < imageBaseAt + sizeof(DWORD)) return false;
  std::vector<BYTE> headers(headerSize);
  if (!ReadAt(file, 0, headers.data(), headerSize)) return false;
  // A loader that moves the image writes the new base into its headers;
  // the file keeps the preferred one, which the fixups below are made from.
  DWORD fileBase;
  std::memcpy(&fileBase, &headers[imageBaseAt], sizeof(fileBase));
  // The file's base field is replaced with the loaded one so that the headers compare byte for
  // byte, while every other header byte must match exactly.
  std::memcpy(&headers[imageBaseAt], &nt->OptionalHeader.ImageBase, sizeof(DWORD));
  if (std::memcmp(headers.data(), base, headerSize) != 0) return false;
  // Unsigned wraparound yields the move distance: preferred 0x00400000 loaded at 0x00A00000 gives
  // 0x00600000, and a lower load address wraps to the right addend.
  const DWORD delta = static_cast<DWORD>(reinterpret_cast<uintptr_t>(base)) - fileBase;

  // The image's own fixup table (not the file's: the file is what is
  // being checked).
  const IMAGE_DATA_DIRECTORY& relocations =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_BASERELOC];
  const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
  for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
    if (section->Characteristics & IMAGE_SCN_MEM_WRITE) continue;  // changed while running
    DWORD size = section->SizeOfRawData;
    // Only bytes present both on disk and in memory are compared: raw 0x1200 with virtual 0x1150
    // compares 0x1150, and a VirtualSize of 0 keeps the raw size.
    if (section->Misc.VirtualSize && section->Misc.VirtualSize < size) size = section->Misc.VirtualSize;
    if (size == 0) continue;
    std::vector<BYTE> bytes(size);
    if (!ReadAt(file, section->PointerToRawData, bytes.data(), size)) return false;
    if (delta != 0) {
      // The whole fixup table is walked again for each section.
      if (relocations.VirtualAddress == 0) return false;  // moved without fixups: cannot be
      const BYTE* block = base + relocations.VirtualAddress;
      const BYTE* end = block + relocations.Size;
      while (block + sizeof(IMAGE_BASE_RELOCATION) <= end) {
        const IMAGE_BASE_RELOCATION* head = reinterpret_cast<const IMAGE_BASE_RELOCATION*>(block);
        // A block shorter than its header or running past the table end stops the check before any
        // out-of-range read.
        if (head->SizeOfBlock < sizeof(IMAGE_BASE_RELOCATION) || block + head->SizeOfBlock > end)
          return false;
        const WORD* entry = reinterpret_cast<const WORD*>(block + sizeof(IMAGE_BASE_RELOCATION));
        const size_t count = (head->SizeOfBlock - sizeof(IMAGE_BASE_RELOCATION)) / sizeof(WORD);
        for (size_t k = 0; k < count; ++k) {
          // The top 4 bits of an entry give the type and the low 12 bits the offset within the
          // block's page.
          const int type = entry[k] >> 12;
          if (type == IMAGE_REL_BASED_ABSOLUTE) continue;  // padding
          if (type != IMAGE_REL_BASED_HIGHLOW) return false;
          const DWORD rva = head->VirtualAddress + (entry[k] & 0xFFF);
          if (rva < section->VirtualAddress || rva + 4 > section->VirtualAddress + size) continue;
          DWORD value;
          std::memcpy(&value, &bytes[rva - section->VirtualAddress], 4);
          // The preferred-base address from the file becomes the address the loader wrote into
          // memory.
          value += delta;
          std::memcpy(&bytes[rva - section->VirtualAddress], &value, 4);
        }
        block += head->SizeOfBlock;
      }
    }
    if (std::memcmp(bytes.data(), base + section->VirtualAddress, size) != 0) return false;
  }
  return true;
}

namespace {

// Copies source in pieces of up to 1 MiB, each read at its own offset, then flushes. On any
// failure it removes the destination.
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
      // The last piece is the remainder, so a 2.5 MiB file copies as 1, 1 and 0.5 MiB.
      DWORD piece = static_cast<DWORD>(total - offset < buffer.size() ? total - offset : buffer.size());
      DWORD written = 0;
      ok = ReadAt(source, offset, buffer.data(), piece) &&
           WriteFile(target.get(), buffer.data(), piece, &written, nullptr) && written == piece;
      offset += piece;
    }
    ok = ok && FlushFileBuffers(target.get());
  }
  // The target was closed at the end of the block above, so the partial file can be deleted here.
  if (!ok) DeleteFileW(destination.c_str());
  return ok;
}

}  // namespace

bool HoldOwnImage() {
  // An already held handle is reused without reopening or rechecking.
  if (g_image != INVALID_HANDLE_VALUE) return true;
  std::string path = GetExePath();
  if (path.empty()) return false;
  // Shared for reading only: while held, nobody can write, rename or delete
  // the file (a name swap would need delete access).
  ScopedFileHandle file(CreateFileW(utils::Utf8ToWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  // GetModuleHandleW(nullptr) is the executable's mapped image, and the handle is kept only when
  // the file matches it.
  if (!file || !ImageFileMatches(file.get(), GetModuleHandleW(nullptr))) return false;
  // Ownership passes to g_image so that the scoped owner does not close the file.
  g_image = file.release();
  return true;
}

bool CopyOwnImage(const std::string& destination) {
  if (!HoldOwnImage()) return false;
  std::wstring target = utils::Utf8ToWide(destination);
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (CopyOnce(g_image, target)) return true;
    // The wait also follows the third failed attempt.
    AlertableSleep(1000);
  }
  return false;
}

}  // namespace sys
}  // namespace tessar
