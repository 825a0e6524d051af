/*
 * Finds the proxy that the current user's Windows settings give for a URL, through WinHTTP
 * functions looked up at run time. ForUrl caches one ProxyChoice per scheme, host and port in
 * known_. On a cache miss, Resolve loads winhttp.dll once (or uses the Functions a test supplied)
 * and reads the user's settings. It then tries WPAD discovery, then a configured script through
 * AskScript, then the static list. Choose applies the bypass list and PickProxy to whichever list
 * answered.
 */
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
  // A missing export gives a null pointer here, which usable() checks before any function is
  // called.
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// WinHTTP hands out its texts in GlobalAlloc memory.
using ProxyText = tessar::sys::ScopedGlobalMem<LPWSTR>;

// Owns the GlobalAlloc text so it is freed on return; a null text gives an empty string.
std::string TakeText(LPWSTR text) {
  ProxyText owned(text);
  return owned ? tessar::utils::WideToUtf8(owned.get()) : std::string();
}

// Starts from kDirect, so a bypassed host and a list with no proxy for the scheme both go direct
// rather than fall back to kUnset.
ProxyChoice Choose(const std::string& list, const std::string& bypass, const UrlTarget& target) {
  ProxyChoice choice;
  choice.kind = ProxyChoice::kDirect;
  if (IsBypassed(bypass, target)) return choice;
  choice.proxy = PickProxy(list, target.scheme);
  if (!choice.proxy.empty()) choice.kind = ProxyChoice::kProxy;
  return choice;
}

}  // namespace

// Keeps winhttp.dll loaded for as long as its function pointers live; the test constructor loads
// nothing.
class SystemProxy::Library {
 public:
  Library() {
    module_ = tessar::sys::LoadSystemLibrary(L"winhttp.dll");
    // When the load fails, every pointer stays null and usable() is false.
    if (!module_) return;
    HMODULE module = module_.get();
    functions.getIeConfig = ProcAddress<decltype(functions.getIeConfig)>(
        module, "WinHttpGetIEProxyConfigForCurrentUser");
    functions.open = ProcAddress<decltype(functions.open)>(module, "WinHttpOpen");
    functions.getProxyForUrl =
        ProcAddress<decltype(functions.getProxyForUrl)>(module, "WinHttpGetProxyForUrl");
    functions.closeHandle = ProcAddress<decltype(functions.closeHandle)>(module, "WinHttpCloseHandle");
  }
  explicit Library(const Functions& given) : functions(given) {
  }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  bool usable() const {
    return functions.getIeConfig && functions.open && functions.getProxyForUrl &&
           functions.closeHandle;
  }

  Functions functions;

 private:
  tessar::sys::ScopedModule module_;
};

SystemProxy::SystemProxy() = default;
// loadTried_ is already true, so Resolve never replaces the given functions with the real library.
SystemProxy::SystemProxy(const Functions& functions)
    : library_(new Library(functions)), loadTried_(true) {}
SystemProxy::~SystemProxy() = default;

ProxyChoice SystemProxy::ForUrl(const std::string& url) {
  UrlTarget target;
  if (!ParseUrlTarget(url, &target)) return ProxyChoice();
  // Two paths on the same server share one key, so they share one entry; a kUnset answer is cached
  // too and not retried.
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

bool SystemProxy::AskScript(const std::string& url, const wchar_t* scriptUrl, std::string* list,
                            std::string* bypass) {
  const Functions& f = library_->functions;
  // The session has no proxy, so the script itself is fetched directly.
  HINTERNET session = static_cast<HINTERNET>(f.open(L"TollivoSetup", WINHTTP_ACCESS_TYPE_NO_PROXY,
                                                    WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) return false;
  WINHTTP_AUTOPROXY_OPTIONS options = {};
  if (scriptUrl) {
    options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
    options.lpszAutoConfigUrl = scriptUrl;
  } else {
    options.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT;
    options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
  }
  // No credentials with the first request for a script; a configured
  // script's server that asks for them gets them on a second try. A
  // discovered script's server never does.
  options.fAutoLogonIfChallenged = FALSE;
  WINHTTP_PROXY_INFO info = {};
  std::wstring wideUrl = tessar::utils::Utf8ToWide(url);
  BOOL found = f.getProxyForUrl(session, wideUrl.c_str(), &options, &info);
  // A retry with credentials happens only for a configured script, and only after a login failure.
  if (!found && scriptUrl && GetLastError() == ERROR_WINHTTP_LOGIN_FAILURE) {
    options.fAutoLogonIfChallenged = TRUE;
    found = f.getProxyForUrl(session, wideUrl.c_str(), &options, &info);
  }
  f.closeHandle(session);
  if (!found) return false;
  *list = TakeText(info.lpszProxy);
  *bypass = TakeText(info.lpszProxyBypass);
  // When the answer is not a named proxy, the list is emptied so that Choose gives kDirect.
  // Success still ends the search in Resolve.
  if (info.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY) list->clear();
  return true;
}

ProxyChoice SystemProxy::Resolve(const std::string& url) {
  UrlTarget target;
  if (!ParseUrlTarget(url, &target)) return ProxyChoice();
  // The library is loaded at most once. A failed load leaves an unusable Library in place, and
  // every later lookup returns kUnset without trying again.
  if (!loadTried_) {
    loadTried_ = true;
    library_.reset(new Library());
  }
  if (!library_ || !library_->usable()) return ProxyChoice();

  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG ie = {};
  if (!library_->functions.getIeConfig(&ie)) return ProxyChoice();
  std::string staticList = TakeText(ie.lpszProxy);
  std::string staticBypass = TakeText(ie.lpszProxyBypass);
  // The script address is copied into a wide string, and the owned text frees itself at return.
  ProxyText autoConfigUrl(ie.lpszAutoConfigUrl);
  std::wstring scriptUrl = autoConfigUrl ? autoConfigUrl.get() : L"";

  // WPAD, then a configured script, decide first; when neither answers, the
  // static settings apply, as in the system's own clients. Only a proxy the
  // settings name may be offered the user's credentials.
  std::string list, bypass;
  if (ie.fAutoDetect && AskScript(url, nullptr, &list, &bypass)) {
    ProxyChoice choice = Choose(list, bypass, target);
    // A WPAD answer may come from anyone on the network, so it is never given credentials.
    choice.sendCredentials = false;
    return choice;
  }
  if (!scriptUrl.empty() && AskScript(url, scriptUrl.c_str(), &list, &bypass)) {
    ProxyChoice choice = Choose(list, bypass, target);
    choice.sendCredentials = choice.kind == ProxyChoice::kProxy;
    return choice;
  }
  if (!staticList.empty()) {
    ProxyChoice choice = Choose(staticList, staticBypass, target);
    choice.sendCredentials = choice.kind == ProxyChoice::kProxy;
    return choice;
  }
  // With no script answer and no static list, kUnset lets libcurl fall back to its environment
  // variables.
  return ProxyChoice();
}

}  // namespace tessweb
