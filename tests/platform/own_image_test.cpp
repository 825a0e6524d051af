// The running executable's own file: held from start-up, checked against the
// image the process runs (also one the loader moved), copied from the handle.
#include "platform/sys/own_image.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/sys/file_ops.h"
#include "platform/sys/scoped_handle.h"
#include "platform/sys/system_info.h"
#include "tests/support/scratch_dir.h"

namespace tessar {
namespace sys {
namespace {

using tollivo_test::ReadWholeFile;
using tollivo_test::ScratchDir;
using tollivo_test::WriteWholeFile;

ScopedFileHandle OpenForReading(const std::wstring& path) {
  return ScopedFileHandle(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

// File offset of a byte inside the first section that is (or is not)
// writable.
size_t OffsetInSection(const std::string& image, bool writable) {
  auto dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image.data());
  auto nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(image.data() + dos->e_lfanew);
  const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
  for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
    const bool isWritable = (section->Characteristics & IMAGE_SCN_MEM_WRITE) != 0;
    if (isWritable == writable && section->SizeOfRawData > 64 && section->Misc.VirtualSize > 64)
      return section->PointerToRawData + 40;
  }
  return 0;
}

// Lays the image out at a new address and applies its fixups for the
// distance, as a loader does (the layout of this vector is the image).
std::vector<BYTE> MapMoved(const std::string& file) {
  auto dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(file.data());
  auto nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(file.data() + dos->e_lfanew);
  std::vector<BYTE> image(nt->OptionalHeader.SizeOfImage);
  std::memcpy(image.data(), file.data(), nt->OptionalHeader.SizeOfHeaders);
  const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
  for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
    DWORD size = section->SizeOfRawData;
    if (section->VirtualAddress + size > image.size()) size = image.size() - section->VirtualAddress;
    std::memcpy(&image[section->VirtualAddress], file.data() + section->PointerToRawData, size);
  }
  const DWORD delta = static_cast<DWORD>(reinterpret_cast<uintptr_t>(image.data())) -
                      nt->OptionalHeader.ImageBase;
  EXPECT_NE(0u, delta);
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_BASERELOC];
  EXPECT_NE(0u, dir.Size) << "the executable carries no fixups";
  size_t at = dir.VirtualAddress;
  while (at + sizeof(IMAGE_BASE_RELOCATION) <= dir.VirtualAddress + dir.Size) {
    IMAGE_BASE_RELOCATION head;
    std::memcpy(&head, &image[at], sizeof(head));
    if (head.SizeOfBlock < sizeof(head)) break;
    for (size_t k = sizeof(head); k + 2 <= head.SizeOfBlock; k += 2) {
      WORD entry;
      std::memcpy(&entry, &image[at + k], 2);
      if ((entry >> 12) != IMAGE_REL_BASED_HIGHLOW) continue;
      DWORD value;
      std::memcpy(&value, &image[head.VirtualAddress + (entry & 0xFFF)], 4);
      value += delta;
      std::memcpy(&image[head.VirtualAddress + (entry & 0xFFF)], &value, 4);
    }
    at += head.SizeOfBlock;
  }
  return image;
}

TEST(OwnImageTest, FileMatchesTheImageAlsoWhenMoved) {
  ASSERT_TRUE(HoldOwnImage());
  ScratchDir dir;
  const std::string exe = GetExePath();
  std::string bytes = ReadWholeFile(exe);
  ASSERT_FALSE(bytes.empty());
  ASSERT_TRUE(WriteWholeFile(dir / "copy.exe", bytes));
  // The image as a loader that moves it lays it out (Windows moves an
  // image built for address randomisation; Wine keeps this one where it
  // wants to be, and does not fix up a second mapping of an executable).
  std::vector<BYTE> moved = MapMoved(bytes);
  ASSERT_FALSE(moved.empty());
  std::string code = bytes;
  size_t at = OffsetInSection(bytes, false);
  ASSERT_NE(0u, at);
  code[at] = static_cast<char>(code[at] ^ 0x5A);
  ASSERT_TRUE(WriteWholeFile(dir / "code.exe", code));
  std::string data = bytes;
  size_t dataAt = OffsetInSection(bytes, true);
  ASSERT_NE(0u, dataAt);
  data[dataAt] = static_cast<char>(data[dataAt] ^ 0x5A);
  ASSERT_TRUE(WriteWholeFile(dir / "data.exe", data));

  struct Row {
    const char* file;
    const void* image;
    bool matches;
  } rows[] = {
      {"copy.exe", GetModuleHandleW(nullptr), true},
      {"copy.exe", moved.data(), true},
      {"code.exe", GetModuleHandleW(nullptr), false},  // one byte of code changed
      {"code.exe", moved.data(), false},
      {"data.exe", moved.data(), true},  // writable sections are not compared
  };
  for (const Row& row : rows) {
    ScopedFileHandle file = OpenForReading(dir.Wide(row.file));
    ASSERT_TRUE(file) << row.file;
    EXPECT_EQ(row.matches, ImageFileMatches(file.get(), row.image)) << row.file << " " << row.image;
  }
}

TEST(OwnImageTest, CopiesTheHeldFile) {
  ScratchDir dir;
  ASSERT_TRUE(WriteWholeFile(dir / "installer.exe", "an older, longer copy that is replaced"));
  ASSERT_TRUE(CopyOwnImage(dir / "installer.exe"));
  EXPECT_EQ(ReadWholeFile(GetExePath()), ReadWholeFile(dir / "installer.exe"));
  // While held, the file cannot be opened for writing or deletion.
  ScopedFileHandle writer(CreateFileW(utils::Utf8ToWide(GetExePath()).c_str(), GENERIC_READ | DELETE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  EXPECT_FALSE(writer);
}

}  // namespace
}  // namespace sys
}  // namespace tessar
