// The proxy that the user's Windows settings give for a URL: the result of
// an automatic configuration script or of WPAD where the system resolves
// one, else the static proxy and its bypass list. Read through WinHTTP,
// which is loaded at run time from the system folder only: it is not a
// KnownDLL, and a load-time import would be looked for beside the
// executable first (an installer is often run from a downloads folder).
//
// Threading: an object is used by one thread at a time (each transfer
// channel owns one). It starts no threads and takes no locks; a script or
// WPAD lookup runs synchronously on the caller's thread.
#ifndef TESSWEB_SYSTEM_PROXY_H_
#define TESSWEB_SYSTEM_PROXY_H_

#include <memory>
#include <string>
#include <vector>

namespace tessweb {

struct ProxyChoice {
  enum Kind {
    kUnset,   // the system names no proxy setting: libcurl's environment variables, then direct
    kDirect,  // the system says: no proxy for this URL
    kProxy,   // through `proxy`
  };
  Kind kind = kUnset;
  std::string proxy;  // libcurl's form, "http://host:port"; only for kProxy
  // Whether the proxy may be offered the user's Windows credentials: only
  // one the settings name (the static proxy, or the answer of a script
  // whose address the settings name), never one that WPAD discovery found
  // (anyone on the network can answer that).
  bool sendCredentials = false;
};

class SystemProxy {
 public:
  // The WinHTTP functions used, for tests that stand in for the system.
  struct Functions {
    int (__stdcall* getIeConfig)(void* config) = nullptr;  // WINHTTP_CURRENT_USER_IE_PROXY_CONFIG*
    void* (__stdcall* open)(const wchar_t*, unsigned long, const wchar_t*, const wchar_t*,
                            unsigned long) = nullptr;
    int (__stdcall* getProxyForUrl)(void* session, const wchar_t* url, void* options,
                                    void* info) = nullptr;  // WINHTTP_AUTOPROXY_OPTIONS*, WINHTTP_PROXY_INFO*
    int (__stdcall* closeHandle)(void* session) = nullptr;
  };

  SystemProxy();
  explicit SystemProxy(const Functions& functions);
  ~SystemProxy();
  SystemProxy(const SystemProxy&) = delete;
  SystemProxy& operator=(const SystemProxy&) = delete;

  // The choice for an http or https URL (kUnset for anything else). Kept per
  // scheme, host and port for the object's life: a WPAD lookup may take
  // seconds, and one installation asks for the same server many times.
  ProxyChoice ForUrl(const std::string& url);

 private:
  struct Known {
    std::string key;
    ProxyChoice choice;
  };
  class Library;  // winhttp.dll and the four functions used
  ProxyChoice Resolve(const std::string& url);
  // One WinHttpGetProxyForUrl for a script (its address, or WPAD's when
  // null); the proxy list and bypass text of the answer. False when there
  // is no answer.
  bool AskScript(const std::string& url, const wchar_t* scriptUrl, std::string* list,
                 std::string* bypass);

  std::vector<Known> known_;
  std::unique_ptr<Library> library_;  // loaded on the first lookup
  bool loadTried_ = false;
};

}  // namespace tessweb

#endif  // TESSWEB_SYSTEM_PROXY_H_
