#include "download/server_certificate.h"

#define SECURITY_WIN32
#include <windows.h>
#include <schannel.h>
#include <security.h>
#include <wincrypt.h>

#include <string>

#include "download/url.h"
#include "platform/sys/scoped_handle.h"
#include "platform/utils/text.h"

namespace tessweb {

namespace {

// The host of the transfer's current URL (after redirects so far).
std::string CurrentHost(CURL* easy) {
  char* text = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &text) != CURLE_OK || !text) return "";
  Url url;
  if (!url.Parse(text)) return "";
  std::string host = url.host;
  // An IPv6 literal is matched without its brackets.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  return host;
}

}  // namespace

bool ServerCertificateTrusted(CURL* easy) {
  char* scheme = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_SCHEME, &scheme) != CURLE_OK || !scheme ||
      _stricmp(scheme, "https") != 0) {
    return true;
  }
  curl_tlssessioninfo* session = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_TLS_SSL_PTR, &session) != CURLE_OK || !session ||
      session->backend != CURLSSLBACKEND_SCHANNEL || !session->internals) {
    return false;
  }
  tessar::sys::ScopedCertContext cert;
  auto* context = static_cast<CtxtHandle*>(session->internals);
  if (QueryContextAttributesW(context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, cert.put()) != SEC_E_OK ||
      !cert) {
    return false;
  }

  LPSTR usage[] = {const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH)};
  CERT_CHAIN_PARA chainPara = {};
  chainPara.cbSize = sizeof(chainPara);
  chainPara.RequestedUsage.dwType = USAGE_MATCH_TYPE_OR;
  chainPara.RequestedUsage.Usage.cUsageIdentifier = 1;
  chainPara.RequestedUsage.Usage.rgpszUsageIdentifier = usage;
  tessar::sys::ScopedCertChain chain;
  if (!CertGetCertificateChain(nullptr, cert.get(), nullptr, cert.get()->hCertStore, &chainPara, 0,
                               nullptr, chain.put())) {
    return false;
  }

  // Any fault of the chain itself (an issuer not found, an untrusted root,
  // an expired or unusable link) refuses it; some policy checks overlook a
  // partial chain. Revocation is not asked for, so it sets no bit here.
  if (chain.get()->TrustStatus.dwErrorStatus != CERT_TRUST_NO_ERROR) return false;

  std::wstring host = tessar::utils::Utf8ToWide(CurrentHost(easy));
  if (host.empty()) return false;
  SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl = {};
  ssl.cbSize = sizeof(ssl);
  ssl.dwAuthType = AUTHTYPE_SERVER;
  ssl.pwszServerName = &host[0];
  CERT_CHAIN_POLICY_PARA policy = {};
  policy.cbSize = sizeof(policy);
  policy.pvExtraPolicyPara = &ssl;
  CERT_CHAIN_POLICY_STATUS status = {};
  status.cbSize = sizeof(status);
  return CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.get(), &policy, &status) &&
         status.dwError == 0;
}

}  // namespace tessweb
