// The certificate check of an https transfer, made by us on top of libcurl's.
//
// libcurl hands certificate checking to Schannel, which on Windows checks
// the chain against the system's store and the host name. Some Schannel
// implementations (Wine's among them) accept any certificate, which would
// leave an https package server unauthenticated. This check asks the
// system's chain engine directly about the certificate the connection
// presented (CertGetCertificateChain, then the SSL policy with the host
// name), so an untrusted or misnamed certificate fails the transfer before
// any byte of the body is kept, whatever the TLS layer did.
//
// Runs on the transfer's thread inside libcurl's header callback.
#ifndef TESSWEB_SERVER_CERTIFICATE_H_
#define TESSWEB_SERVER_CERTIFICATE_H_

#include <curl/curl.h>

namespace tessweb {

// True when the transfer's connection is not TLS, or when its server
// certificate chains to a root the system trusts for server authentication
// and names the host of the transfer's current URL.
bool ServerCertificateTrusted(CURL* easy);

}  // namespace tessweb

#endif  // TESSWEB_SERVER_CERTIFICATE_H_
