#include "download/block_connection.h"

#include "download/low_speed.h"

namespace tessweb {

namespace {

// A large receive buffer lets one step drain more of the socket per read,
// which bounds the polled loop's throughput; beyond a few hundred KiB the
// per-request cost of the buffer outweighs that (measured: libcurl's 10 MiB
// maximum made each small request ~30 ms slower under Wine).
constexpr long kReceiveBuffer = 256 * 1024;

}  // namespace

bool BlockConnection::Start(const char* url, bool head) {
  if (started_) return false;
  if (!Open()) return false;
  if (url) SetUrl(url);
  CURL* h = easy();
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_NOBODY, head ? 1L : 0L);
  SetTransfer(&request_, &block_);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedBytesPerSecond);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, BlockLowSpeedSeconds());
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, 60000L);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kReceiveBuffer);
  // Blocks are byte ranges of the file as stored: a server that compressed
  // a range would break the offset arithmetic, so no encoding is offered
  // (no Accept-Encoding header, nothing decoded).
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, static_cast<char*>(nullptr));
  started_ = true;
  return true;
}

int BlockConnection::Poll(uint32_t* received) {
  *received = 0;
  socketsReady_ = false;
  if (!Open()) return kPollFailed;
  if (!started_) return kIdle;
  int r = Perform();
  *received = HttpCaching::received();
  if (r == kDone) return kPollDone;
  if (r == kRunning) {
    // In a group the group waits once for all its transfers.
    if (!grouped()) socketsReady_ = WaitSockets(5) > 0;
    return kPollRunning;
  }
  return kPollFailed;
}

void BlockConnection::Reset() {
  HttpCaching::Reset();
  block_.Clear();
  started_ = false;
}

}  // namespace tessweb
