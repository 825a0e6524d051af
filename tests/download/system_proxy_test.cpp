// The user's proxy settings read through WinHTTP: written as the Internet
// options store them (the connection settings blob of the current user),
// then asked for per URL.
#include "download/system_proxy.h"

#include <windows.h>
#include <winhttp.h>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <utility>
#include <string>
#include <vector>

#include "platform/sys/scoped_handle.h"

namespace tessweb {
namespace {

// Key under HKEY_CURRENT_USER whose value SetUp saves, Write overwrites and TearDown restores.
// SetUp creates the key when it is absent, so Write always has one.
const wchar_t kConnections[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";
// The binary value of that key that holds the connection settings blob the tests build.
const wchar_t kSettings[] = L"DefaultConnectionSettings";

// Flags of the blob.
constexpr uint32_t kDirect = 1, kProxy = 2, kScript = 4;

// Appends value as four bytes, least significant first: 0x46 becomes 46 00 00 00 and 1 becomes 01
// 00 00 00.
void AppendWord(std::vector<BYTE>& blob, uint32_t value) {
  for (int i = 0; i < 4; ++i) blob.push_back(static_cast<BYTE>(value >> (8 * i)));
}

void AppendText(std::vector<BYTE>& blob, const std::string& text) {
  AppendWord(blob, static_cast<uint32_t>(text.size()));
  blob.insert(blob.end(), text.begin(), text.end());
}

// Writes the user's settings for the test and puts the earlier ones back.
class SystemProxyTest : public ::testing::Test {
 protected:
  // The first query passes no buffer and only learns the size. So had_ tells whether a value
  // existed, and saved_ then receives exactly its bytes.
  void SetUp() override {
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, kConnections, 0, nullptr, 0,
                                             KEY_READ | KEY_WRITE, nullptr, &key, nullptr));
    key_.reset(key);
    DWORD size = 0;
    had_ =
        RegQueryValueExW(key_.get(), kSettings, nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS;
    if (had_) {
      saved_.resize(size);
      RegQueryValueExW(key_.get(), kSettings, nullptr, nullptr, saved_.data(), &size);
    }
  }

  // Puts back the saved bytes, or deletes the value when none existed before. Each test therefore
  // leaves the user's settings as it found them, even though Write replaced them.
  void TearDown() override {
    if (had_) {
      RegSetValueExW(key_.get(), kSettings, 0, REG_BINARY, saved_.data(),
                     static_cast<DWORD>(saved_.size()));
    } else {
      RegDeleteValueW(key_.get(), kSettings);
    }
  }

  // Builds the blob in field order: two header words, the flags, then the proxy list, the bypass
  // list and the script URL, each length prefixed. It then adds 32 zero bytes and stores the whole
  // as REG_BINARY.
  void Write(uint32_t flags, const std::string& proxy, const std::string& bypass,
             const std::string& script) {
    std::vector<BYTE> blob;
    AppendWord(blob, 0x46);
    AppendWord(blob, 1);
    AppendWord(blob, flags);
    AppendText(blob, proxy);
    AppendText(blob, bypass);
    AppendText(blob, script);
    blob.resize(blob.size() + 32);
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key_.get(), kSettings, 0, REG_BINARY, blob.data(),
                                            static_cast<DWORD>(blob.size())));
  }

  tessar::sys::ScopedRegKey key_;
  bool had_ = false;
  std::vector<BYTE> saved_;
};

struct ChoiceCase {
  const char* url;
  ProxyChoice::Kind kind;
  const char* proxy;
};

// Asks one SystemProxy for every case in order, so anything it keeps from an earlier URL affects
// later ones. SCOPED_TRACE tags each failure with its URL.
void ExpectChoices(SystemProxy& system, const std::vector<ChoiceCase>& cases) {
  for (const ChoiceCase& c : cases) {
    SCOPED_TRACE(c.url);
    ProxyChoice choice = system.ForUrl(c.url);
    EXPECT_EQ(c.kind, choice.kind);
    EXPECT_EQ(c.proxy, choice.proxy);
  }
}

TEST_F(SystemProxyTest, StaticProxyPerSchemeWithBypassList) {
  Write(kDirect | kProxy, "http=127.0.0.1:3128;https=127.0.0.1:3129",
        "<local>;*.corp.example;127.0.0.2", "");
  SystemProxy system;
  ExpectChoices(
      system,
      {
          {"http://127.0.0.1:8755/apps/spec.json", ProxyChoice::kProxy, "http://127.0.0.1:3128"},
          {"https://cdn.example.com/a", ProxyChoice::kProxy, "http://127.0.0.1:3129"},
          {"http://intranet/a", ProxyChoice::kDirect, ""},
          {"http://files.corp.example/a", ProxyChoice::kDirect, ""},
          {"http://127.0.0.2:8755/a", ProxyChoice::kDirect, ""},
          {"ftp://127.0.0.1/a", ProxyChoice::kUnset, ""},
      });
}

// The list names only https, so an http URL is expected to go direct rather than be left unset.
TEST_F(SystemProxyTest, ListWithoutTheSchemeGoesDirect) {
  Write(kDirect | kProxy, "https=127.0.0.1:3129", "", "");
  SystemProxy system;
  ExpectChoices(system,
                {{"http://127.0.0.1:8755/a", ProxyChoice::kDirect, ""},
                 {"https://127.0.0.1:8755/a", ProxyChoice::kProxy, "http://127.0.0.1:3129"}});
}

// With only the direct flag and empty strings, ForUrl is expected to answer kUnset, not kDirect.
TEST_F(SystemProxyTest, NoSettingLeavesTheChoiceToTheEnvironment) {
  Write(kDirect, "", "", "");
  SystemProxy system;
  ExpectChoices(system, {{"http://127.0.0.1:8755/a", ProxyChoice::kUnset, ""}});
}

// A script that cannot be fetched is expected to leave the static entry in force. A list without
// scheme names applies to http too.
TEST_F(SystemProxyTest, UnreachableScriptFallsBackToTheStaticProxy) {
  // Nothing listens on port 9 of loopback: the script cannot be fetched.
  Write(kDirect | kProxy | kScript, "127.0.0.1:3128", "", "http://127.0.0.1:9/proxy.pac");
  SystemProxy system;
  ExpectChoices(system,
                {{"http://127.0.0.1:8755/a", ProxyChoice::kProxy, "http://127.0.0.1:3128"}});
}

// Answers are kept per host and port inside one object. After the rewrite, port 8755 still gets
// 3128, while port 8756 and a new object read 4000.
TEST_F(SystemProxyTest, ChoiceIsKeptPerServerForTheObjectsLife) {
  Write(kDirect | kProxy, "127.0.0.1:3128", "", "");
  SystemProxy first;
  ExpectChoices(first, {{"http://127.0.0.1:8755/a", ProxyChoice::kProxy, "http://127.0.0.1:3128"}});
  Write(kDirect | kProxy, "127.0.0.1:4000", "", "");
  // The same server: the answer given before; another port, or a new
  // object: the settings as they are now.
  ExpectChoices(first, {{"http://127.0.0.1:8755/b", ProxyChoice::kProxy, "http://127.0.0.1:3128"},
                        {"http://127.0.0.1:8756/b", ProxyChoice::kProxy, "http://127.0.0.1:4000"}});
  SystemProxy second;
  ExpectChoices(second,
                {{"http://127.0.0.1:8755/c", ProxyChoice::kProxy, "http://127.0.0.1:4000"}});
}

// A proxy asking for Windows authentication is answered with the current
// user's credentials only when libcurl was built with SSPI and both
// schemes; without them the transfer would fail with a 407 instead.
TEST(ProxyAuthTest, LibcurlOffersWindowsAuthentication) {
  // Each EXPECT checks one feature bit of the libcurl build in use at run time.
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  ASSERT_NE(nullptr, info);
  EXPECT_NE(0, info->features & CURL_VERSION_SSPI);
  EXPECT_NE(0, info->features & CURL_VERSION_NTLM);
  EXPECT_NE(0, info->features & CURL_VERSION_SPNEGO);
}

// A stand-in for WinHTTP: the settings and the scripts' answers of one
// row, and what the code asked it for.
struct FakeSystem {
  // FakeGetIeConfig reports these three as fAutoDetect, lpszProxy and lpszAutoConfigUrl; the two
  // strings are copied with GlobalText, so null stays null.
  bool autoDetect = false;
  const wchar_t* staticList = nullptr;
  const wchar_t* scriptUrl = nullptr;
  const wchar_t* wpadAnswer = nullptr;    // proxy list WPAD's script gives; null: none found
  const wchar_t* scriptAnswer = nullptr;  // the configured script's; null: not fetched
  bool scriptWantsLogon = false;          // its server answers 401 to a request without logon
  bool wpadWantsLogon = false;
  std::vector<std::pair<DWORD, BOOL>> asked;  // (flags, fAutoLogonIfChallenged) per call
};
// The row the fake functions read and record into. They use it without a null check, so it is set
// before each SystemProxy built on them is used and cleared afterwards.
FakeSystem* g_fake = nullptr;

// Copies text with its terminator into GlobalAlloc memory, which is how the WinHTTP structures
// hand out strings for the caller to free with GlobalFree. L"DIRECT" takes (6 + 1) * 2 = 14 bytes;
// null gives null.
wchar_t* GlobalText(const wchar_t* text) {
  if (!text) return nullptr;
  size_t bytes = (wcslen(text) + 1) * sizeof(wchar_t);
  wchar_t* copy = static_cast<wchar_t*>(GlobalAlloc(GMEM_FIXED, bytes));
  memcpy(copy, text, bytes);
  return copy;
}

// Fills the user's settings from the row. The bypass list is always null and the call always
// succeeds.
int __stdcall FakeGetIeConfig(void* raw) {
  auto* config = static_cast<WINHTTP_CURRENT_USER_IE_PROXY_CONFIG*>(raw);
  config->fAutoDetect = g_fake->autoDetect;
  config->lpszAutoConfigUrl = GlobalText(g_fake->scriptUrl);
  config->lpszProxy = GlobalText(g_fake->staticList);
  config->lpszProxyBypass = nullptr;
  return TRUE;
}
// Any non-null handle lets the session count as opened; FakeClose accepts it and does nothing.
void* __stdcall FakeOpen(const wchar_t*, unsigned long, const wchar_t*, const wchar_t*, unsigned long) {
  return reinterpret_cast<void*>(0x1234);
}
int __stdcall FakeClose(void*) { return TRUE; }
// Records each call's flags and logon choice. It then answers for WPAD when AUTO_DETECT is set and
// for the configured script otherwise.
int __stdcall FakeGetProxyForUrl(void*, const wchar_t*, void* rawOptions, void* rawInfo) {
  auto* options = static_cast<WINHTTP_AUTOPROXY_OPTIONS*>(rawOptions);
  auto* info = static_cast<WINHTTP_PROXY_INFO*>(rawInfo);
  g_fake->asked.push_back({options->dwFlags, options->fAutoLogonIfChallenged});
  const bool wpad = (options->dwFlags & WINHTTP_AUTOPROXY_AUTO_DETECT) != 0;
  const wchar_t* answer = wpad ? g_fake->wpadAnswer : g_fake->scriptAnswer;
  const bool wantsLogon = wpad ? g_fake->wpadWantsLogon : g_fake->scriptWantsLogon;
  // The logon check comes before the answer check. A server that wants logon therefore fails with
  // ERROR_WINHTTP_LOGIN_FAILURE on a call without auto logon, even when it has an answer.
  if (wantsLogon && !options->fAutoLogonIfChallenged) {
    SetLastError(ERROR_WINHTTP_LOGIN_FAILURE);
    return FALSE;
  }
  if (!answer) {
    SetLastError(ERROR_WINHTTP_AUTODETECTION_FAILED);
    return FALSE;
  }
  // "DIRECT" maps to no proxy with a null list; any other answer becomes a named proxy, copied for
  // the caller to free.
  const bool direct = wcscmp(answer, L"DIRECT") == 0;
  info->dwAccessType = direct ? WINHTTP_ACCESS_TYPE_NO_PROXY : WINHTTP_ACCESS_TYPE_NAMED_PROXY;
  info->lpszProxy = direct ? nullptr : GlobalText(answer);
  info->lpszProxyBypass = nullptr;
  return TRUE;
}

constexpr DWORD kAuto = WINHTTP_AUTOPROXY_AUTO_DETECT, kConfig = WINHTTP_AUTOPROXY_CONFIG_URL;

// Who may be offered the user's Windows credentials, and when a script's
// server may be: only proxies the settings name (static, or a configured
// script's answer), never one WPAD found; logon for a configured script
// only after its server asked, never for WPAD's.
TEST(ProxyCredentialsTest, OnlyProxiesTheSettingsName) {
  // One scenario: the settings, the expected kind, proxy and sendCredentials, and the exact
  // sequence of WinHTTP calls as (flags, auto logon) pairs.
  struct Row {
    const char* name;
    FakeSystem system;
    ProxyChoice::Kind kind;
    std::string proxy;
    bool credentials;
    std::vector<std::pair<DWORD, BOOL>> asked;
  };
  auto sys = [](bool autoDetect, const wchar_t* statics, const wchar_t* script, const wchar_t* wpadAnswer,
                const wchar_t* scriptAnswer, bool scriptLogon = false, bool wpadLogon = false) {
    FakeSystem f;
    f.autoDetect = autoDetect;
    f.staticList = statics;
    f.scriptUrl = script;
    f.wpadAnswer = wpadAnswer;
    f.scriptAnswer = scriptAnswer;
    f.scriptWantsLogon = scriptLogon;
    f.wpadWantsLogon = wpadLogon;
    return f;
  };
  const wchar_t* pac = L"http://wpad.corp.example/proxy.pac";
  std::vector<Row> rows = {
      {"static proxy", sys(false, L"10.0.0.1:8080", nullptr, nullptr, nullptr), ProxyChoice::kProxy,
       "http://10.0.0.1:8080", true, {}},
      {"found by WPAD", sys(true, nullptr, nullptr, L"10.6.6.6:3128", nullptr), ProxyChoice::kProxy,
       "http://10.6.6.6:3128", false, {{kAuto, FALSE}}},
      {"WPAD wins over the static proxy, still without credentials",
       sys(true, L"10.0.0.1:8080", nullptr, L"10.6.6.6:3128", nullptr), ProxyChoice::kProxy,
       "http://10.6.6.6:3128", false, {{kAuto, FALSE}}},
      {"WPAD before a configured script", sys(true, nullptr, pac, L"10.6.6.6:3128", L"10.0.0.2:80"),
       ProxyChoice::kProxy, "http://10.6.6.6:3128", false, {{kAuto, FALSE}}},
      {"configured script after WPAD found none", sys(true, nullptr, pac, nullptr, L"10.0.0.2:80"),
       ProxyChoice::kProxy, "http://10.0.0.2:80", true, {{kAuto, FALSE}, {kConfig, FALSE}}},
      {"configured script whose server asks for logon",
       sys(false, nullptr, pac, nullptr, L"10.0.0.2:80", true), ProxyChoice::kProxy,
       "http://10.0.0.2:80", true, {{kConfig, FALSE}, {kConfig, TRUE}}},
      {"WPAD's script server asking for logon gets none; the static proxy applies",
       sys(true, L"10.0.0.1:8080", nullptr, L"10.6.6.6:3128", nullptr, false, true),
       ProxyChoice::kProxy, "http://10.0.0.1:8080", true, {{kAuto, FALSE}}},
      {"WPAD says DIRECT", sys(true, L"10.0.0.1:8080", nullptr, L"DIRECT", nullptr),
       ProxyChoice::kDirect, "", false, {{kAuto, FALSE}}},
      {"no setting", sys(false, nullptr, nullptr, nullptr, nullptr), ProxyChoice::kUnset, "", false,
       {}},
  };
  SystemProxy::Functions functions;
  functions.getIeConfig = FakeGetIeConfig;
  functions.open = FakeOpen;
  functions.getProxyForUrl = FakeGetProxyForUrl;
  functions.closeHandle = FakeClose;
  for (Row& row : rows) {
    SCOPED_TRACE(row.name);
    g_fake = &row.system;
    // A new object per row, so no answer kept from an earlier row can carry into this one.
    SystemProxy system(functions);
    ProxyChoice choice = system.ForUrl("http://127.0.0.1:8755/apps/spec.json");
    EXPECT_EQ(row.kind, choice.kind);
    EXPECT_EQ(row.proxy, choice.proxy);
    EXPECT_EQ(row.credentials, choice.sendCredentials);
    // Compares the whole call sequence, so extra, missing or reordered queries and a wrong auto
    // logon flag all fail.
    EXPECT_EQ(row.asked, row.system.asked);
    g_fake = nullptr;
  }
}

}  // namespace
}  // namespace tessweb
