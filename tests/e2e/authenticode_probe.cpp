// What Windows itself says of a signed executable, for the e2e driver:
//   authenticode_probe.exe verify FILE    "verify 0x<WinVerifyTrust result>"
//   authenticode_probe.exe version FILE   one "<name>=<value>" line per
//                                         version string (UTF-8), then the
//                                         fixed file and product versions
// The result of verify is the HRESULT-style code WinVerifyTrust returns for
// the Authenticode policy (WINTRUST_ACTION_GENERIC_VERIFY_V2, no UI, no
// revocation check): 0 for a signature that verifies and chains to a
// trusted root.
#include <windows.h>
#include <softpub.h>
#include <wintrust.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::wstring Wide(const char* text) {
  int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  std::wstring out(n > 0 ? n - 1 : 0, L'\0');
  if (n > 1) MultiByteToWideChar(CP_UTF8, 0, text, -1, &out[0], n);
  return out;
}

std::string Utf8(const wchar_t* text) {
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], n, nullptr, nullptr);
  return out;
}

// The verification's state is released by a second call with the close
// action, whatever the first answered.
class TrustCheck {
 public:
  explicit TrustCheck(const std::wstring& path) : path_(path) {
    file_.cbStruct = sizeof(file_);
    file_.pcwszFilePath = path_.c_str();
    data_.cbStruct = sizeof(data_);
    data_.dwUIChoice = WTD_UI_NONE;
    data_.fdwRevocationChecks = WTD_REVOKE_NONE;
    data_.dwUnionChoice = WTD_CHOICE_FILE;
    data_.pFile = &file_;
    data_.dwStateAction = WTD_STATEACTION_VERIFY;
  }
  ~TrustCheck() {
    data_.dwStateAction = WTD_STATEACTION_CLOSE;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data_);
  }
  LONG Run() {
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    return WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data_);
  }

 private:
  std::wstring path_;
  WINTRUST_FILE_INFO file_ = {};
  WINTRUST_DATA data_ = {};
};

int Verify(const char* path) {
  TrustCheck check(Wide(path));
  LONG result = check.Run();
  std::printf("verify 0x%08lx\n", static_cast<unsigned long>(result));
  return 0;
}

int Version(const char* path) {
  std::wstring wide = Wide(path);
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeW(wide.c_str(), &ignored);
  if (size == 0) {
    std::printf("version none\n");
    return 1;
  }
  std::vector<unsigned char> block(size);
  if (!GetFileVersionInfoW(wide.c_str(), 0, size, block.data())) {
    std::printf("version unreadable\n");
    return 1;
  }
  struct Translation {
    WORD language, codePage;
  }* translation = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation",
                      reinterpret_cast<void**>(&translation), &length) ||
      length < sizeof(Translation)) {
    std::printf("version no translation\n");
    return 1;
  }
  for (const wchar_t* name : {L"CompanyName", L"ProductName", L"FileDescription", L"FileVersion",
                              L"ProductVersion", L"OriginalFilename", L"LegalCopyright"}) {
    wchar_t query[128];
    swprintf(query, 128, L"\\StringFileInfo\\%04x%04x\\%ls", translation->language,
             translation->codePage, name);
    wchar_t* value = nullptr;
    UINT chars = 0;
    if (VerQueryValueW(block.data(), query, reinterpret_cast<void**>(&value), &chars) && value) {
      std::printf("%s=%s\n", Utf8(name).c_str(), Utf8(value).c_str());
    }
  }
  VS_FIXEDFILEINFO* fixed = nullptr;
  if (VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) && fixed) {
    std::printf("fixed.FileVersion=%u.%u.%u.%u\n", HIWORD(fixed->dwFileVersionMS),
                LOWORD(fixed->dwFileVersionMS), HIWORD(fixed->dwFileVersionLS),
                LOWORD(fixed->dwFileVersionLS));
    std::printf("fixed.ProductVersion=%u.%u.%u.%u\n", HIWORD(fixed->dwProductVersionMS),
                LOWORD(fixed->dwProductVersionMS), HIWORD(fixed->dwProductVersionLS),
                LOWORD(fixed->dwProductVersionLS));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "verify") return Verify(argv[2]);
  if (argc == 3 && std::string(argv[1]) == "version") return Version(argv[2]);
  std::fprintf(stderr, "usage: authenticode_probe verify|version FILE\n");
  return 2;
}
