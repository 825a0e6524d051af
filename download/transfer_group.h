// TransferGroup: one libcurl multi handle shared by several HttpCaching
// channels (HttpCaching::UseGroup), so that many transfers advance in one
// non-blocking step and wait on their sockets together, on the caller's
// thread. It starts no threads and takes no locks.
//
// Each Perform() steps every attached transfer once and stores the outcome
// of the finished ones with their easy handles, where each channel's own
// Perform() reads it. Outlives every channel that uses it.
#ifndef TESSWEB_TRANSFER_GROUP_H_
#define TESSWEB_TRANSFER_GROUP_H_

#include <curl/curl.h>

namespace tessweb {

class TransferGroup {
 public:
  TransferGroup() = default;
  ~TransferGroup();
  TransferGroup(const TransferGroup&) = delete;
  TransferGroup& operator=(const TransferGroup&) = delete;

  // Creates the multi handle when there is none.
  bool Open();
  // One step of every attached transfer; false when libcurl fails.
  bool Perform();
  // Waits up to `ms` on the sockets of all attached transfers (less when
  // libcurl has a timer due sooner); how many are ready.
  int Wait(int ms);
  // Transfers still running after the last Perform.
  int running() const { return running_; }

  CURLM* multi() const { return multi_; }

  // Idle connections kept for the next transfers: more than the group ever
  // has open at once.
  static constexpr long kKeptConnections = 16;

 private:
  CURLM* multi_ = nullptr;
  int running_ = 0;
};

}  // namespace tessweb

#endif  // TESSWEB_TRANSFER_GROUP_H_
