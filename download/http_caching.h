// HttpCaching: one HTTP transfer channel. It drives one libcurl easy handle
// through a private multi handle, one non-blocking step per Perform() call,
// on the caller's thread; it starts no threads and takes no locks.
//
// A plain value: may live on the stack, is used by one thread at a time and
// carries one transfer at a time. Several of them may share one multi handle
// (UseGroup): the TransferGroup then does the stepping and the socket wait
// for all of them, and Perform() only attaches and reads the outcome. The request and response of a transfer
// are borrowed (not owned) and must outlive it or be cleared by Reset().
// A transfer: Reset(), options, SetTransfer(), then Perform() until it no
// longer returns 1. The easy handle stays attached after it finished; only
// Reset() or Close() detaches it, so connections are reused across transfers.
#ifndef TESSWEB_HTTP_CACHING_H_
#define TESSWEB_HTTP_CACHING_H_

#include <curl/curl.h>

#include <cstdint>
#include <string>

#include "download/http_message.h"
#include "download/system_proxy.h"

namespace tessweb {

class TransferGroup;

class HttpCaching {
 public:
  struct Progress {
    uint64_t received;  // body bytes written to the file so far
    uint64_t total;     // Content-Length as far as known, 0 while unknown
  };

  // Progress of Fetch(), called between steps on the fetching thread.
  class Callback {
   public:
    // Returns true to go on, false to cancel the fetch.
    virtual bool OnProgress(const Progress* progress) = 0;

   protected:
    ~Callback() = default;
  };

  // Perform() results.
  enum { kRunning = 1, kDone = 0, kFailed = -1, kTimedOut = -2, kPartial = -3 };
  static constexpr uint64_t kNoLimit = UINT64_MAX;
  // Fetch() results.
  enum { kFetched = 0, kNotModified = 2, kFetchFailed = -1, kCancelled = -2, kFileError = -5 };

  HttpCaching() = default;
  ~HttpCaching() { Close(); }
  HttpCaching(const HttpCaching&) = delete;
  HttpCaching& operator=(const HttpCaching&) = delete;

  // Creates and configures the easy handle when there is none.
  bool Open();
  // Detaches from the multi handle, restores the default options and
  // forgets request and response. The URL and header list stay.
  void Reset();
  // Also limits where redirects may lead: https only from an https
  // address, http or https from anything else.
  // Also decides, on the next transfer's first step, the proxy for it.
  bool SetUrl(const char* url);
  // One transfer step: 1 running, 0 done, -1 failed, -2 timed out,
  // -3 partial file. A finished transfer keeps returning its result.
  int Perform();
  // Conditional GET of `url` into `path` (If-Modified-Since from the file's
  // last-write time). Blocks until done: 0 downloaded, 2 not modified,
  // -1 failed, -2 cancelled by the callback, -5 file cannot be opened.
  // The body goes to a temporary file beside `path`, which replaces `path`
  // only after a 200; on any other outcome `path` is left as it was. A body
  // (decoded) longer than maxBytes fails the fetch as soon as it gets there.
  int Fetch(Callback* callback, const char* url, const char* path, uint64_t maxBytes = kNoLimit);
  void Close();

  // For the layers built on top (block connection).
  CURL* easy() const { return easy_; }
  bool attached() const { return attached_; }
  // Both borrowed; null clears.
  void SetTransfer(HttpRequest* request, HttpResponse* response) {
    request_ = request;
    response_ = response;
  }
  // Body bytes the response accepted during the last Perform() call.
  uint32_t received() const { return received_; }
  // Waits up to `ms` on the transfer's sockets; only while attached. Returns
  // how many of them are ready (0 after a time-out, or when not attached).
  int WaitSockets(int ms);
  // The final address after redirects; empty when libcurl has none.
  std::string EffectiveUrl() const;

  // Moves this transfer channel into `group`'s multi handle (null: back to
  // a private one). Only while not attached. The group must outlive the
  // channel's use of it (Close or UseGroup(nullptr) ends that).
  void UseGroup(class TransferGroup* group);
  bool grouped() const { return group_ != nullptr; }
  // Stores a finished transfer's outcome with its easy handle.
  static void StoreResult(CURL* easy, long code);

 private:
  static size_t OnBody(char* data, size_t size, size_t count, void* user);
  static size_t OnHeader(char* data, size_t size, size_t count, void* user);
  static size_t OnRead(char* buffer, size_t size, size_t count, void* user);

  void SetResultSlot(long value);
  void InstallHeaders();
  // Routes the transfer about to start as the user's proxy settings say for
  // its URL; without a system setting libcurl's environment variables apply.
  void ApplyProxy();

  CURL* easy_ = nullptr;
  CURLM* multi_ = nullptr;
  HttpRequest* request_ = nullptr;    // not owned
  HttpResponse* response_ = nullptr;  // not owned
  uint32_t received_ = 0;
  uint32_t arrived_ = 0;  // body bytes since the last Perform (grouped)
  uint32_t sent_ = 0;
  TransferGroup* group_ = nullptr;  // not owned; multi_ is then the group's
  curl_slist* header_list_ = nullptr;  // owned, installed as CURLOPT_HTTPHEADER
  bool attached_ = false;
  std::string url_;  // the URL last set, for the proxy choice
  SystemProxy proxy_;
};

}  // namespace tessweb

#endif  // TESSWEB_HTTP_CACHING_H_
