/*
 * Event operations that act only when the object owns an event handle.
 */
#include "platform/sys/event.h"

namespace tessar {
namespace sys {

bool Event::Set() { return handle_.is_valid() && ::SetEvent(handle_.get()) != FALSE; }

bool Event::Clear() { return handle_.is_valid() && ::ResetEvent(handle_.get()) != FALSE; }

}  // namespace sys
}  // namespace tessar
