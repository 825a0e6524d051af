#include "shell/shell_helpers.h"

#include <objbase.h>
#include <rpc.h>
#include <shlobj.h>

#include "platform/sys/alertable.h"
#include "platform/sys/file_ops.h"
#include "platform/sys/scoped_handle.h"
#include "platform/sys/system_info.h"
#include "platform/utils/text.h"
#include "shell/product.h"

namespace halcyte {

namespace {

struct FolderId {
  int csidl;
  // The desktop and Start menu the user sees: where they are now, which
  // differs from their default place once they are redirected (folder
  // backup to the cloud moves the desktop, for example).
  DWORD type;
};

const FolderId kFolderIds[] = {
    {CSIDL_DESKTOP, SHGFP_TYPE_CURRENT},        {CSIDL_STARTMENU, SHGFP_TYPE_CURRENT},
    {CSIDL_PERSONAL, SHGFP_TYPE_DEFAULT},       {CSIDL_APPDATA, SHGFP_TYPE_DEFAULT},
    {CSIDL_COMMON_APPDATA, SHGFP_TYPE_DEFAULT}, {CSIDL_WINDOWS, SHGFP_TYPE_DEFAULT},
    {CSIDL_PROGRAM_FILES, SHGFP_TYPE_DEFAULT},
};

// Releases a COM interface at scope end.
template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  ~ComPtr() {
    if (ptr_) ptr_->Release();
  }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  T* get() const { return ptr_; }
  T* operator->() const { return ptr_; }
  void** put() { return reinterpret_cast<void**>(&ptr_); }

 private:
  T* ptr_ = nullptr;
};

}  // namespace

bool GetKnownFolder(std::wstring& path, int index) {
  if (index < 0 || index >= static_cast<int>(sizeof(kFolderIds) / sizeof(kFolderIds[0]))) {
    return false;
  }
  wchar_t buffer[MAX_PATH];
  const FolderId& id = kFolderIds[index];
  if (FAILED(SHGetFolderPathW(nullptr, id.csidl, nullptr, id.type, buffer))) {
    return false;
  }
  path = buffer;
  return true;
}

bool CreateShortcut(const std::wstring& target, const std::wstring& arguments,
                    const std::wstring& workingDir, const std::wstring& linkPath,
                    const std::wstring& description) {
  // A thread already in the multithreaded apartment gets RPC_E_CHANGED_MODE;
  // COM works there too, but that initialisation is not ours to undo.
  const bool initialized = SUCCEEDED(CoInitialize(nullptr));
  bool saved = false;
  {
    ComPtr<IShellLinkW> link;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                link.put()))) {
      return false;  // COM stays initialised on this thread
    }
    link->SetPath(target.c_str());
    link->SetArguments(arguments.c_str());
    link->SetWorkingDirectory(workingDir.c_str());
    link->SetDescription(description.c_str());
    link->SetShowCmd(SW_SHOW);
    ComPtr<IPersistFile> file;
    if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, file.put()))) {
      saved = SUCCEEDED(file->Save(linkPath.c_str(), TRUE));
    }
  }
  if (initialized) CoUninitialize();
  return saved;
}

std::wstring BrowseForFolder(HWND owner) {
  wchar_t displayName[MAX_PATH] = {};
  BROWSEINFOW info = {};
  info.hwndOwner = owner;
  info.pszDisplayName = displayName;
  info.lpszTitle = kChooseFolderTitle;
  info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_DONTGOBELOWDOMAIN | BIF_NEWDIALOGSTYLE;  // 0x43
  // The new dialog style hosts COM objects. A thread that has COM already
  // gets S_FALSE here, which is undone as well.
  const bool initialized = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
  wchar_t path[MAX_PATH] = {};
  BOOL ok = FALSE;
  {
    tessar::sys::ScopedCoMem<PIDLIST_ABSOLUTE> item(SHBrowseForFolderW(&info));
    if (item) ok = SHGetPathFromIDListW(item.get(), path);
  }
  if (initialized) CoUninitialize();
  if (!ok || !path[0]) return std::wstring();
  return path;
}

bool CopyFileRetry(const char* source, const char* destination) {
  if (!source || !destination) return false;
  for (int attempt = 0; attempt < 3; ++attempt) {
    SetLastError(0);
    if (tessar::sys::FileCopy(source, destination)) return true;
    // Some file systems report a failed copy that did copy; trust the error.
    if (GetLastError() == 0) return true;
    tessar::sys::AlertableSleep(1000);
  }
  return false;
}

bool NewGuidString(std::string& text) {
  UUID uuid;
  RPC_STATUS status = UuidCreate(&uuid);
  if (status != RPC_S_OK && status != RPC_S_UUID_LOCAL_ONLY) return false;
  tessar::sys::ScopedRpcString wide;
  if (UuidToStringW(&uuid, wide.put()) != RPC_S_OK || !wide) return false;
  std::string converted = tessar::utils::WideToUtf8(reinterpret_cast<const wchar_t*>(wide.get()));
  if (converted.size() != 36) return false;
  text = converted;
  return true;
}

bool LoadPngResource(const wchar_t* name, const void*& data, DWORD& size) {
  HMODULE module = tessar::sys::GetOwnModule();
  if (!module || !name) return false;
  HRSRC found = FindResourceW(module, name, L"PNG");
  if (!found) return false;
  DWORD bytes = SizeofResource(module, found);
  if (bytes == 0) return false;
  HGLOBAL loaded = LoadResource(module, found);
  if (!loaded) return false;
  const void* locked = LockResource(loaded);
  if (!locked) return false;
  data = locked;
  size = bytes;
  return true;
}

}  // namespace halcyte
