// Root classes of every library object: an empty base, a non-copyable base
// and an atomically reference-counted base.
#pragma once

#include <atomic>
#include <cstdint>

namespace tessar {
namespace base {

// Empty base of every library class (event senders are passed as this type).
class BaseObject {};

// A library object that must not be copied (it owns a handle or is referred
// to by address).
class NonCopyableObject : public BaseObject {
 public:
  NonCopyableObject(const NonCopyableObject&) = delete;
  NonCopyableObject& operator=(const NonCopyableObject&) = delete;

 protected:
  NonCopyableObject() = default;
  ~NonCopyableObject() = default;
};

// Reference-counted object. The creator holds the first reference (count 1).
// Objects embedded in others or living on the stack keep that reference for
// their whole life and are never deleted through Release; only heap objects
// whose last reference is released are deleted (by Destroy).
// The count may be touched from any thread.
class RefCountObject : public NonCopyableObject {
 public:
  RefCountObject() : refs_(1) {}
  virtual ~RefCountObject() = default;

  // Returns the new count.
  virtual int32_t AddRef();
  // Returns the new count; at 0 the object is destroyed (do not touch it then).
  virtual int32_t Release();
  // Deletes the object through its virtual destructor.
  virtual void Destroy();

  // Current count; for diagnostics and tests only (it may change at once).
  int32_t GetRefCount() const { return refs_.load(std::memory_order_acquire); }

 private:
  std::atomic<int32_t> refs_;
};

}  // namespace base
}  // namespace tessar
