// The user's proxy settings read through WinHTTP: written as the Internet
// options store them (the connection settings blob of the current user),
// then asked for per URL.
#include "download/system_proxy.h"

#include <windows.h>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/sys/scoped_handle.h"

namespace tessweb {
namespace {

const wchar_t kConnections[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";
const wchar_t kSettings[] = L"DefaultConnectionSettings";

// Flags of the blob.
constexpr uint32_t kDirect = 1, kProxy = 2, kScript = 4;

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

  void TearDown() override {
    if (had_) {
      RegSetValueExW(key_.get(), kSettings, 0, REG_BINARY, saved_.data(),
                     static_cast<DWORD>(saved_.size()));
    } else {
      RegDeleteValueW(key_.get(), kSettings);
    }
  }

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

TEST_F(SystemProxyTest, ListWithoutTheSchemeGoesDirect) {
  Write(kDirect | kProxy, "https=127.0.0.1:3129", "", "");
  SystemProxy system;
  ExpectChoices(system,
                {{"http://127.0.0.1:8755/a", ProxyChoice::kDirect, ""},
                 {"https://127.0.0.1:8755/a", ProxyChoice::kProxy, "http://127.0.0.1:3129"}});
}

TEST_F(SystemProxyTest, NoSettingLeavesTheChoiceToTheEnvironment) {
  Write(kDirect, "", "", "");
  SystemProxy system;
  ExpectChoices(system, {{"http://127.0.0.1:8755/a", ProxyChoice::kUnset, ""}});
}

TEST_F(SystemProxyTest, UnreachableScriptFallsBackToTheStaticProxy) {
  // Nothing listens on port 9 of loopback: the script cannot be fetched.
  Write(kDirect | kProxy | kScript, "127.0.0.1:3128", "", "http://127.0.0.1:9/proxy.pac");
  SystemProxy system;
  ExpectChoices(system,
                {{"http://127.0.0.1:8755/a", ProxyChoice::kProxy, "http://127.0.0.1:3128"}});
}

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
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  ASSERT_NE(nullptr, info);
  EXPECT_NE(0, info->features & CURL_VERSION_SSPI);
  EXPECT_NE(0, info->features & CURL_VERSION_NTLM);
  EXPECT_NE(0, info->features & CURL_VERSION_SPNEGO);
}

}  // namespace
}  // namespace tessweb
