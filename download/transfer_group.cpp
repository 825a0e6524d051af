#include "download/transfer_group.h"

#include "download/http_caching.h"

namespace tessweb {

TransferGroup::~TransferGroup() {
  if (multi_) curl_multi_cleanup(multi_);
}

bool TransferGroup::Open() {
  if (multi_) return true;
  multi_ = curl_multi_init();
  if (!multi_) return false;
  // Without a size of its own, libcurl's connection cache holds four idle
  // connections per transfer attached at the moment one ends. Channels
  // detach between transfers, so that moment may see one attached and the
  // oldest idle connections closed, to be opened again (a round trip or
  // more on a real link) by the next transfers.
  curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, kKeptConnections);
  return true;
}

bool TransferGroup::Perform() {
  if (!multi_) return false;
  CURLMcode mc;
  do {
    mc = curl_multi_perform(multi_, &running_);
  } while (mc == CURLM_CALL_MULTI_PERFORM);
  int queued = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi_, &queued)) {
    if (msg->msg == CURLMSG_DONE) HttpCaching::StoreResult(msg->easy_handle, msg->data.result);
  }
  return mc == CURLM_OK;
}

int TransferGroup::Wait(int ms) {
  int ready = 0;
  if (!multi_ || curl_multi_wait(multi_, nullptr, 0, ms, &ready) != CURLM_OK) return 0;
  return ready;
}

}  // namespace tessweb
