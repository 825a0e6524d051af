/*
 * fetch_add and fetch_sub return the old value, so the result is adjusted by one to give the new
 * count.
 */
#include "platform/base/ref_count_object.h"

namespace tessar {
namespace base {

int32_t RefCountObject::AddRef() { return refs_.fetch_add(1, std::memory_order_acq_rel) + 1; }

int32_t RefCountObject::Release() {
  int32_t count = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  // Only the release that takes the count to zero destroys the object.
  if (count == 0) Destroy();
  return count;
}

void RefCountObject::Destroy() { delete this; }

}  // namespace base
}  // namespace tessar
