#include "download/http_caching.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "download/cache.h"
#include "download/low_speed.h"
#include "download/server_certificate.h"
#include "download/transfer_group.h"

namespace tessweb {

namespace {

// The result slot lives in the easy handle's private pointer: the CURLcode
// of the finished transfer, or -1 while there is none.
constexpr long kNoResult = -1;

int MapResult(long code) {
  switch (code) {
    case CURLE_OK:
      return HttpCaching::kDone;
    case CURLE_PARTIAL_FILE:
      return HttpCaching::kPartial;
    case CURLE_OPERATION_TIMEDOUT:
      return HttpCaching::kTimedOut;
    default:
      return HttpCaching::kFailed;
  }
}

}  // namespace

size_t HttpCaching::OnBody(char* data, size_t size, size_t count, void* user) {
  auto* self = static_cast<HttpCaching*>(user);
  if (!self || !self->response_) return 0;
  size_t n = self->response_->Write(data, size * count);
  self->arrived_ += static_cast<uint32_t>(n);
  return n;
}

size_t HttpCaching::OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* self = static_cast<HttpCaching*>(user);
  if (!self) return 0;
  // Each response (redirects included) starts with its status line, before
  // any body byte: the moment to refuse a server we cannot trust.
  if (size * count >= 5 && std::memcmp(data, "HTTP/", 5) == 0 &&
      !ServerCertificateTrusted(self->easy_)) {
    return 0;
  }
  if (self->response_) self->response_->ParseHeaderLine(data, size * count);
  return size * count;
}

size_t HttpCaching::OnRead(char* buffer, size_t size, size_t count, void* user) {
  auto* self = static_cast<HttpCaching*>(user);
  if (!self || !self->request_) return 0;
  size_t n = self->request_->ReadBody(buffer, size * count);
  self->sent_ += static_cast<uint32_t>(n);
  return n;
}

void HttpCaching::StoreResult(CURL* easy, long code) {
  curl_easy_setopt(easy, CURLOPT_PRIVATE, reinterpret_cast<void*>(static_cast<intptr_t>(code)));
}

void HttpCaching::SetResultSlot(long value) { StoreResult(easy_, value); }

void HttpCaching::UseGroup(TransferGroup* group) {
  if (group == group_ || attached_) return;
  if (multi_ && !group_) curl_multi_cleanup(multi_);
  group_ = group;
  multi_ = nullptr;  // the group's, taken when the next transfer attaches
}

bool HttpCaching::Open() {
  if (easy_) return true;
  easy_ = curl_easy_init();
  if (!easy_) return false;
  curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &HttpCaching::OnBody);
  curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &HttpCaching::OnHeader);
  curl_easy_setopt(easy_, CURLOPT_READFUNCTION, &HttpCaching::OnRead);
  curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(easy_, CURLOPT_READDATA, this);
  curl_easy_setopt(easy_, CURLOPT_FILETIME, 1L);
  // The package server speaks http or https, nothing else libcurl knows.
  curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy_, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // A proxy's answer to CONNECT precedes the TLS connection; only the
  // server's own responses reach the header callback.
  curl_easy_setopt(easy_, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(easy_, CURLOPT_ACCEPT_ENCODING, "");
  SetResultSlot(kNoResult);
  Reset();
  return true;
}

void HttpCaching::Reset() {
  if (!easy_) return;
  if (multi_ && attached_) curl_multi_remove_handle(multi_, easy_);
  attached_ = false;
  SetResultSlot(kNoResult);
  curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(easy_, CURLOPT_NOBODY, 0L);
  curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, static_cast<char*>(nullptr));
  curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS, 16000L);
  curl_easy_setopt(easy_, CURLOPT_LOW_SPEED_LIMIT, 0L);
  curl_easy_setopt(easy_, CURLOPT_LOW_SPEED_TIME, 0L);
  curl_easy_setopt(easy_, CURLOPT_MAXREDIRS, -1L);
  curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 0L);
  request_ = nullptr;
  response_ = nullptr;
}

bool HttpCaching::SetUrl(const char* url) {
  if (!url || !easy_) return false;
  // An https address must not be talked down to plain http (or anything
  // else) by a redirect: what it promises would be lost on the way.
  bool secure = _strnicmp(url, "https:", 6) == 0;
  curl_easy_setopt(easy_, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
  if (curl_easy_setopt(easy_, CURLOPT_URL, url) != CURLE_OK) return false;
  url_ = url;
  return true;
}

void HttpCaching::ApplyProxy() {
  ProxyChoice choice = proxy_.ForUrl(url_);
  switch (choice.kind) {
    case ProxyChoice::kProxy:
      curl_easy_setopt(easy_, CURLOPT_PROXY, choice.proxy.c_str());
      if (choice.sendCredentials) {
        // A proxy of the settings asking for Windows authentication gets
        // the current user's credentials through SSPI (the empty name and
        // password mean exactly that to libcurl); no other scheme is
        // offered, so no password ever goes out in clear.
        curl_easy_setopt(easy_, CURLOPT_PROXYAUTH, CURLAUTH_NEGOTIATE | CURLAUTH_NTLM);
        curl_easy_setopt(easy_, CURLOPT_PROXYUSERPWD, ":");
      } else {
        // A discovered proxy asking for them gets none: its 407 ends the
        // transfer.
        curl_easy_setopt(easy_, CURLOPT_PROXYAUTH, CURLAUTH_BASIC);
        curl_easy_setopt(easy_, CURLOPT_PROXYUSERPWD, static_cast<char*>(nullptr));
      }
      break;
    case ProxyChoice::kDirect:
      // An empty proxy also keeps libcurl from the environment variables.
      curl_easy_setopt(easy_, CURLOPT_PROXY, "");
      curl_easy_setopt(easy_, CURLOPT_PROXYUSERPWD, static_cast<char*>(nullptr));
      break;
    case ProxyChoice::kUnset:
      curl_easy_setopt(easy_, CURLOPT_PROXY, static_cast<char*>(nullptr));
      curl_easy_setopt(easy_, CURLOPT_PROXYAUTH, CURLAUTH_BASIC);
      curl_easy_setopt(easy_, CURLOPT_PROXYUSERPWD, static_cast<char*>(nullptr));
      break;
  }
}

void HttpCaching::InstallHeaders() {
  curl_slist_free_all(header_list_);
  header_list_ = nullptr;
  if (!request_) {
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
    return;
  }
  char line[2048];
  for (const auto& header : request_->headers) {
    // Entries that do not fit the line buffer are dropped.
    if (header.first.size() + header.second.size() + 2 >= sizeof(line)) continue;
    std::snprintf(line, sizeof(line), "%s: %s", header.first.c_str(), header.second.c_str());
    curl_slist* grown = curl_slist_append(header_list_, line);
    if (grown) header_list_ = grown;
  }
  curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, header_list_);
  uint32_t size = 0;
  if (request_->GetBodySize(&size)) {
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE, static_cast<long>(size));
  }
}

int HttpCaching::Perform() {
  received_ = 0;
  sent_ = 0;
  if (!easy_) return kFailed;
  if (!attached_) {
    InstallHeaders();
    ApplyProxy();
    if (group_) multi_ = group_->Open() ? group_->multi() : nullptr;
    if (!multi_ && !group_) multi_ = curl_multi_init();
    if (!multi_) return kFailed;
    if (curl_multi_add_handle(multi_, easy_) != CURLM_OK) return kFailed;
    attached_ = true;
    arrived_ = 0;
  }
  char* slot = nullptr;
  if (group_) {
    // The group stepped every transfer and stored the finished ones'
    // outcomes; what is left here is to report this one's.
    received_ = arrived_;
    arrived_ = 0;
    curl_easy_getinfo(easy_, CURLINFO_PRIVATE, &slot);
    long code = static_cast<long>(reinterpret_cast<intptr_t>(slot));
    return code == kNoResult ? kRunning : MapResult(code);
  }
  arrived_ = 0;
  int running = 0;
  CURLMcode mc;
  do {
    mc = curl_multi_perform(multi_, &running);
  } while (mc == CURLM_CALL_MULTI_PERFORM);
  if (mc != CURLM_OK) return kFailed;
  received_ = arrived_;
  if (running) return kRunning;

  int queued = 0;
  if (CURLMsg* msg = curl_multi_info_read(multi_, &queued)) {
    if (msg->msg == CURLMSG_DONE) SetResultSlot(static_cast<long>(msg->data.result));
  }
  curl_easy_getinfo(easy_, CURLINFO_PRIVATE, &slot);
  return MapResult(static_cast<long>(reinterpret_cast<intptr_t>(slot)));
}

int HttpCaching::WaitSockets(int ms) {
  int ready = 0;
  // A grouped channel's sockets are waited on by the group, for all at once.
  if (group_) return 0;
  if (!multi_ || !attached_ || curl_multi_wait(multi_, nullptr, 0, ms, &ready) != CURLM_OK)
    return 0;
  return ready;
}

std::string HttpCaching::EffectiveUrl() const {
  char* url = nullptr;
  if (!easy_ || curl_easy_getinfo(easy_, CURLINFO_EFFECTIVE_URL, &url) != CURLE_OK || !url) {
    return std::string();
  }
  return url;
}

int HttpCaching::Fetch(Callback* callback, const char* url, const char* path, uint64_t maxBytes) {
  if (!url || !path) return kFetchFailed;
  if (!Open()) return kFetchFailed;
  Cache cache;
  HttpRequest request;
  if (!cache.Open(path)) return kFileError;
  cache.SetLimit(maxBytes);
  request.SetHeader("Connection", "Keep-Alive");
  request.SetHeader("Accept-Encoding", "gzip, deflate, identity");
  if (!cache.lastModified().empty()) request.SetHeader("If-Modified-Since", cache.lastModified());

  Reset();
  SetUrl(url);
  // Small documents may come compressed; libcurl decodes them.
  curl_easy_setopt(easy_, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(easy_, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedBytesPerSecond);
  curl_easy_setopt(easy_, CURLOPT_LOW_SPEED_TIME, FetchLowSpeedSeconds());
  curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy_, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(easy_, CURLOPT_NOBODY, 0L);
  SetTransfer(&request, &cache);

  int r;
  for (;;) {
    r = Perform();
    if (callback) {
      Progress progress = {cache.written(), cache.GetContentLength()};
      if (!callback->OnProgress(&progress)) {
        // The transfer stays attached; forget the locals it points at.
        SetTransfer(nullptr, nullptr);
        return kCancelled;
      }
    }
    if (r != kRunning) break;
    WaitSockets(5);
  }
  SetTransfer(nullptr, nullptr);
  if (r != kDone) return kFetchFailed;
  if (cache.status == 304) return kNotModified;
  if (cache.status == 200) return cache.Finish() ? kFetched : kFetchFailed;
  return kFetchFailed;
}

void HttpCaching::Close() {
  if (multi_ && easy_ && attached_) curl_multi_remove_handle(multi_, easy_);
  attached_ = false;
  curl_slist_free_all(header_list_);
  header_list_ = nullptr;
  if (easy_) curl_easy_cleanup(easy_);
  easy_ = nullptr;
  if (multi_ && !group_) curl_multi_cleanup(multi_);
  multi_ = nullptr;
  group_ = nullptr;
  request_ = nullptr;
  response_ = nullptr;
}

}  // namespace tessweb
