// token_probe: stands in for a program the installer starts (tollivo.exe).
// Writes how it was started to "<its own path>.token" and exits:
//   elevated=E type=T
// E is TokenIsElevated (0 or 1), T the TokenElevationType (1 default,
// 2 full, 3 limited); "unknown" when the token cannot be asked.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "platform/sys/scoped_handle.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  wchar_t path[MAX_PATH + 8];
  DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return 2;
  wcscpy(path + length, L".token");
  char text[64] = "unknown\n";
  tessar::sys::ScopedHandle token;
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put())) {
    TOKEN_ELEVATION elevation = {};
    TOKEN_ELEVATION_TYPE type = TokenElevationTypeDefault;
    DWORD size = 0;
    if (GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof(elevation), &size) &&
        GetTokenInformation(token.get(), TokenElevationType, &type, sizeof(type), &size)) {
      std::snprintf(text, sizeof(text), "elevated=%lu type=%d\n", elevation.TokenIsElevated,
                    static_cast<int>(type));
    }
  }
  tessar::sys::ScopedFileHandle file(CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                                 FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return 1;
  DWORD written = 0;
  WriteFile(file.get(), text, static_cast<DWORD>(strlen(text)), &written, nullptr);
  return 0;
}
