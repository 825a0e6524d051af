#include "download/system_proxy.h"

#include <windows.h>
#include <winhttp.h>

#include "download/proxy_rules.h"
#include "platform/sys/scoped_handle.h"
#include "platform/sys/system_info.h"
#include "platform/utils/text.h"

namespace tessweb {

namespace {

template <class Fn>
Fn ProcAddress(HMODULE module, const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// WinHTTP hands out its texts in GlobalAlloc memory.
using ProxyText = tessar::sys::ScopedGlobalMem<LPWSTR>;

std::string TakeText(LPWSTR text) {
  ProxyText owned(text);
  return owned ? tessar::utils::WideToUtf8(owned.get()) : std::string();
}

ProxyChoice Choose(const std::string& list, const std::string& bypass, const UrlTarget& target) {
  ProxyChoice choice;
  choice.kind = ProxyChoice::kDirect;
  if (IsBypassed(bypass, target)) return choice;
  choice.proxy = PickProxy(list, target.scheme);
  if (!choice.proxy.empty()) choice.kind = ProxyChoice::kProxy;
  return choice;
}

}  // namespace

class SystemProxy::Library {
 public:
  using GetIeConfigFn = BOOL(WINAPI*)(WINHTTP_CURRENT_USER_IE_PROXY_CONFIG*);
  using OpenFn = HINTERNET(WINAPI*)(LPCWSTR, DWORD, LPCWSTR, LPCWSTR, DWORD);
  using GetProxyForUrlFn = BOOL(WINAPI*)(HINTERNET, LPCWSTR, WINHTTP_AUTOPROXY_OPTIONS*,
                                         WINHTTP_PROXY_INFO*);
  using CloseHandleFn = BOOL(WINAPI*)(HINTERNET);

  Library() {
    module_ = tessar::sys::LoadSystemLibrary(L"winhttp.dll");
    if (!module_) return;
    HMODULE module = module_.get();
    getIeConfig = ProcAddress<GetIeConfigFn>(module, "WinHttpGetIEProxyConfigForCurrentUser");
    open = ProcAddress<OpenFn>(module, "WinHttpOpen");
    getProxyForUrl = ProcAddress<GetProxyForUrlFn>(module, "WinHttpGetProxyForUrl");
    closeHandle = ProcAddress<CloseHandleFn>(module, "WinHttpCloseHandle");
  }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  bool usable() const { return getIeConfig && open && getProxyForUrl && closeHandle; }

  GetIeConfigFn getIeConfig = nullptr;
  OpenFn open = nullptr;
  GetProxyForUrlFn getProxyForUrl = nullptr;
  CloseHandleFn closeHandle = nullptr;

 private:
  tessar::sys::ScopedModule module_;
};

SystemProxy::SystemProxy() = default;
SystemProxy::~SystemProxy() = default;

ProxyChoice SystemProxy::ForUrl(const std::string& url) {
  UrlTarget target;
  if (!ParseUrlTarget(url, &target)) return ProxyChoice();
  std::string key = target.scheme + "://" + target.host + ":" + std::to_string(target.port);
  for (const Known& known : known_) {
    if (known.key == key) return known.choice;
  }
  Known known;
  known.key = key;
  known.choice = Resolve(url);
  known_.push_back(known);
  return known.choice;
}

ProxyChoice SystemProxy::Resolve(const std::string& url) {
  UrlTarget target;
  if (!ParseUrlTarget(url, &target)) return ProxyChoice();
  if (!loadTried_) {
    loadTried_ = true;
    library_.reset(new Library());
  }
  if (!library_ || !library_->usable()) return ProxyChoice();

  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG ie = {};
  if (!library_->getIeConfig(&ie)) return ProxyChoice();
  std::string staticList = TakeText(ie.lpszProxy);
  std::string staticBypass = TakeText(ie.lpszProxyBypass);
  ProxyText autoConfigUrl(ie.lpszAutoConfigUrl);
  std::wstring scriptUrl = autoConfigUrl ? autoConfigUrl.get() : L"";

  // A script or WPAD decides first; when it cannot be found or run, the
  // static settings apply, as in the system's own clients.
  if (ie.fAutoDetect || !scriptUrl.empty()) {
    HINTERNET session = library_->open(L"TollivoSetup", WINHTTP_ACCESS_TYPE_NO_PROXY,
                                       WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    if (session) {
      WINHTTP_AUTOPROXY_OPTIONS options = {};
      if (!scriptUrl.empty()) {
        options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
        options.lpszAutoConfigUrl = scriptUrl.c_str();
      }
      if (ie.fAutoDetect) {
        options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
        options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
      }
      options.fAutoLogonIfChallenged = TRUE;
      WINHTTP_PROXY_INFO info = {};
      std::wstring wideUrl = tessar::utils::Utf8ToWide(url);
      BOOL found = library_->getProxyForUrl(session, wideUrl.c_str(), &options, &info);
      library_->closeHandle(session);
      if (found) {
        std::string list = TakeText(info.lpszProxy);
        std::string bypass = TakeText(info.lpszProxyBypass);
        if (info.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY) list.clear();
        return Choose(list, bypass, target);
      }
    }
  }
  if (!staticList.empty()) return Choose(staticList, staticBypass, target);
  return ProxyChoice();
}

}  // namespace tessweb
