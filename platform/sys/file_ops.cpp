#include "platform/sys/file_ops.h"

#include <windows.h>

#include <string>

#include "platform/sys/path.h"
#include "platform/sys/scoped_handle.h"
#include "platform/sys/wide_path.h"

namespace tessar {
namespace sys {
namespace {

DWORD Attributes(const wchar_t* path) { return ::GetFileAttributesW(path); }

bool IsDirAttributes(DWORD a) {
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool IsDots(const wchar_t* name) {
  return name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0));
}

std::wstring WithoutLongPrefix(std::wstring p) {
  if (p.compare(0, 8, L"\\\\?\\UNC\\") == 0) return L"\\" + p.substr(7);
  if (p.compare(0, 4, L"\\\\?\\") == 0) return p.substr(4);
  return p;
}

// The system's text for `query` (GetFinalPathNameByHandleW or
// GetFullPathNameW): asked once into a buffer that fits the usual path, and
// once more with the size it asks for when that one is too small (each
// question about a handle is a round trip to the Wine server).
template <typename Query>
bool PathText(Query query, std::wstring* text) {
  text->assign(kPathBufferSize, L'\0');
  DWORD n = query(&(*text)[0], static_cast<DWORD>(text->size()));
  if (n >= text->size()) {
    text->assign(n, L'\0');
    n = query(&(*text)[0], static_cast<DWORD>(text->size()));
  }
  if (n == 0 || n >= text->size()) return false;
  text->resize(n);
  return true;
}

// OpenedAs on a wide path.
bool NamedAs(HANDLE file, const wchar_t* path) {
  std::wstring got, want;
  if (!PathText([file](wchar_t* buffer, DWORD size) {
        return ::GetFinalPathNameByHandleW(file, buffer, size, FILE_NAME_NORMALIZED);
      }, &got) ||
      !PathText([path](wchar_t* buffer, DWORD size) {
        return ::GetFullPathNameW(path, size, buffer, nullptr);
      }, &want)) {
    return false;
  }
  std::wstring a = WithoutLongPrefix(got);
  std::wstring b = WithoutLongPrefix(want);
  return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace

bool IsFile(const char* path) {
  WidePathBuffer w;
  if (!ToWidePath(path, w)) return false;
  DWORD a = Attributes(w);
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool OpenedAs(void* file, const char* path) {
  WidePathBuffer w;
  return ToWidePath(path, w) && NamedAs(file, w);
}

bool IsDirectory(const char* path) {
  WidePathBuffer w;
  if (!ToWidePath(path, w)) return false;
  return IsDirAttributes(Attributes(w));
}

bool RemovePath(const char* path) {
  WidePathBuffer w;
  if (!ToWidePath(path, w)) return false;
  DWORD a = Attributes(w);
  if (a == INVALID_FILE_ATTRIBUTES) return false;
  if (a & FILE_ATTRIBUTE_DIRECTORY) return ::RemoveDirectoryW(w) != FALSE;
  // Deleted through a handle of the name itself, never through a link: a
  // link to a file that the system opens as its target anyway (Wine) is left
  // where it is rather than emptying what it leads to.
  ScopedFileHandle file(::CreateFileW(w, DELETE | FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                                      nullptr));
  if (!file) return false;
  if (!NamedAs(file.get(), w)) {
    ::SetLastError(ERROR_CANT_ACCESS_FILE);
    return false;
  }
  if (a & FILE_ATTRIBUTE_READONLY) {
    ::SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  FILE_DISPOSITION_INFO dispose = {TRUE};
  return ::SetFileInformationByHandle(file.get(), FileDispositionInfo, &dispose,
                                      sizeof(dispose)) != FALSE;
}

bool CreateDirs(const char* path) {
  WidePathBuffer w;
  if (!ToWidePath(path, w)) return false;
  DWORD a = Attributes(w);
  if (a != INVALID_FILE_ATTRIBUTES) return (a & FILE_ATTRIBUTE_DIRECTORY) != 0;

  // Walk the path, checking or creating the prefix before every separator
  // and the whole path at the end.
  WidePathBuffer prefix;
  bool ok = false;
  for (unsigned i = 0; i < kPathBufferSize; ++i) {
    wchar_t c = w[i];
    if (c == L'\\' || c == L'/' || c == 0) {
      prefix[i] = 0;
      DWORD pa = Attributes(prefix);
      if (pa == INVALID_FILE_ATTRIBUTES) {
        ok = ::CreateDirectoryW(prefix, nullptr) != FALSE;
      } else {
        ok = (pa & FILE_ATTRIBUTE_DIRECTORY) != 0;
      }
      if (!ok || c == 0) break;
      prefix[i] = L'/';
    } else {
      prefix[i] = c;
    }
  }
  return ok;
}

bool ListDirectory(const char* path, bool recursive, std::vector<std::string>* files,
                   std::vector<std::string>* dirs) {
  WidePathBuffer pattern;
  if (!ToWidePath(path, pattern)) return false;
  size_t n = wcslen(pattern);
  if (n > 0 && pattern[n - 1] != L'\\' && pattern[n - 1] != L'/') {
    if (n + 1 >= kPathBufferSize) return false;
    pattern[n++] = L'\\';
  }
  if (n + 1 >= kPathBufferSize) return false;
  pattern[n++] = L'*';
  pattern[n] = 0;

  WIN32_FIND_DATAW data;
  ScopedFindHandle find(::FindFirstFileW(pattern, &data));
  if (!find.is_valid()) return false;
  std::string name;
  do {
    if (IsDots(data.cFileName)) continue;
    if (!FromWidePath(data.cFileName, name)) continue;
    std::string full = JoinPath({path, name.c_str()});
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      if (dirs) dirs->push_back(full);
      // A directory link leads outside the tree (RemoveTree must never
      // follow it): list it, but do not enter it.
      if (recursive && !(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        ListDirectory(full.c_str(), true, files, dirs);
      }
    } else if (files) {
      files->push_back(full);
    }
  } while (::FindNextFileW(find.get(), &data));
  return true;
}

bool IsLink(const char* path) {
  WidePathBuffer w;
  if (!ToWidePath(path, w)) return false;
  DWORD a = Attributes(w);
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool RemoveTree(const char* path) {
  // A link (symbolic link or junction) given as the tree is removed as a
  // link: enumerating through it would empty a folder that is not ours.
  // RemovePath takes the link itself away (RemoveDirectoryW / DeleteFileW).
  if (IsLink(path)) return RemovePath(path);
  std::vector<std::string> files;
  std::vector<std::string> dirs;
  if (!ListDirectory(path, true, &files, &dirs)) return false;
  for (const std::string& f : files) RemovePath(f.c_str());
  for (auto it = dirs.rbegin(); it != dirs.rend(); ++it) RemovePath(it->c_str());
  return RemovePath(path);
}

bool FileCopy(const char* source, const char* target) {
  WidePathBuffer s;
  WidePathBuffer t;
  if (!ToWidePath(source, s) || !ToWidePath(target, t)) return false;
  return ::CopyFileW(s, t, FALSE) == 1;
}

bool DeleteOnReboot(const char* path) {
  WidePathBuffer w;
  if (!ToWidePath(path, w)) return false;
  return ::MoveFileExW(w, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT) != FALSE;
}

}  // namespace sys
}  // namespace tessar
