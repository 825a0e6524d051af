// BlockConnection: an HttpCaching with its own request (whose Range header
// changes from block to block) and its own Block as the response.
//
// Owned by BlockDownloader and kept across downloads, so the easy handle and
// its connection are reused. Used by one thread.
#ifndef TESSWEB_BLOCK_CONNECTION_H_
#define TESSWEB_BLOCK_CONNECTION_H_

#include <cstdint>

#include "download/block.h"
#include "download/http_caching.h"
#include "download/http_message.h"

namespace tessweb {

class BlockConnection : public HttpCaching {
 public:
  // Poll() results.
  enum { kIdle = 0, kPollDone = 1, kPollRunning = 2, kPollFailed = 3 };

  // Begins a GET (or HEAD) on an idle connection; false when already started.
  // A null url keeps the previous address.
  bool Start(const char* url, bool head);
  // One step; `received` = body bytes that arrived in this step. Waits up to
  // 5 ms on the sockets while running, unless grouped (UseGroup): the group
  // then steps and waits, and Poll only reads the outcome.
  int Poll(uint32_t* received);
  // Back to idle. The request's headers, Range among them, stay.
  void Reset();

  HttpRequest& request() { return request_; }
  Block& block() { return block_; }
  bool started() const { return started_; }
  // True when the last Poll's socket wait ended because a socket was ready:
  // the next step has something to read, so pausing before it only delays.
  bool sockets_ready() const { return socketsReady_; }

 private:
  HttpRequest request_;
  Block block_;
  bool started_ = false;
  bool socketsReady_ = false;
};

}  // namespace tessweb

#endif  // TESSWEB_BLOCK_CONNECTION_H_
