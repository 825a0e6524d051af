// Owned Win32 event objects. Users create events with CreateEventW and hand
// the handle to an Event, which closes it on destruction.
#pragma once

#include <windows.h>

#include "platform/base/ref_count_object.h"
#include "platform/sys/scoped_handle.h"

namespace tessar {
namespace sys {

// Anything with a handle that can be waited for.
class Waitable {
 public:
  virtual HANDLE GetHandle() const = 0;

 protected:
  ~Waitable() = default;
};

class Event : public base::BaseObject, public Waitable {
 public:
  Event() = default;
  // Takes ownership of h (NULL allowed: no event).
  explicit Event(HANDLE h) : handle_(h) {}
  Event(Event&&) = default;
  Event& operator=(Event&&) = default;

  // NULL when there is no event.
  HANDLE GetHandle() const override { return handle_.get(); }
  bool IsValid() const { return handle_.is_valid(); }
  // Closes the current event and takes ownership of h.
  void Attach(HANDLE h) { handle_.reset(h); }

  // SetEvent / ResetEvent; false without an event or when the call fails.
  bool Set();
  bool Clear();

 private:
  ScopedHandle handle_;
};

}  // namespace sys
}  // namespace tessar
