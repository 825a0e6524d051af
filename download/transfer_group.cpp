#include "download/transfer_group.h"

#include "download/http_caching.h"

namespace tessweb {

TransferGroup::~TransferGroup() {
  if (multi_) curl_multi_cleanup(multi_);
}

bool TransferGroup::Open() {
  if (!multi_) multi_ = curl_multi_init();
  return multi_ != nullptr;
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
