// One move-only owner for every kind of Win32 handle, with one alias per kind:
//   ScopedHandle      kernel handles that are invalid when NULL (events,
//                     threads, processes, mutexes, waitable timers, mappings)
//   ScopedFileHandle  handles that are invalid as INVALID_HANDLE_VALUE (files
//                     from CreateFileW); NULL is treated as invalid too
//   ScopedFindHandle  FindFirstFileW enumerations (closed with FindClose)
//   ScopedRegKey      registry keys (closed with RegCloseKey)
// Closing never changes the caller's GetLastError, so an owner going out of
// scope on an error path keeps the error of the call that failed.
#pragma once

#include <windows.h>

namespace tessar {
namespace sys {

template <typename Traits>
class ScopedHandleT {
 public:
  using Handle = typename Traits::Handle;

  ScopedHandleT() : handle_(Traits::Invalid()) {}
  // Takes ownership of h (which may be invalid).
  explicit ScopedHandleT(Handle h) : handle_(h) {}
  ScopedHandleT(ScopedHandleT&& other) noexcept : handle_(other.release()) {}
  ScopedHandleT& operator=(ScopedHandleT&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ScopedHandleT(const ScopedHandleT&) = delete;
  ScopedHandleT& operator=(const ScopedHandleT&) = delete;
  ~ScopedHandleT() { reset(); }

  Handle get() const { return handle_; }
  bool is_valid() const { return Traits::IsValid(handle_); }
  explicit operator bool() const { return is_valid(); }

  // Gives up ownership without closing; the caller now owns the handle.
  Handle release() {
    Handle h = handle_;
    handle_ = Traits::Invalid();
    return h;
  }

  // Closes the current handle (if valid) and takes ownership of h.
  void reset(Handle h = Traits::Invalid()) {
    if (h == handle_) return;
    Handle old = handle_;
    handle_ = h;
    if (Traits::IsValid(old)) {
      DWORD error = ::GetLastError();
      Traits::Close(old);
      ::SetLastError(error);
    }
  }

  // Closes the current handle and returns the address of the empty slot, for
  // out-parameters (RegOpenKeyExW(..., key.put())).
  Handle* put() {
    reset();
    return &handle_;
  }

 private:
  Handle handle_;
};

struct NullHandleTraits {
  using Handle = HANDLE;
  static Handle Invalid() { return nullptr; }
  static bool IsValid(Handle h) { return h != nullptr; }
  static void Close(Handle h) { ::CloseHandle(h); }
};

struct FileHandleTraits {
  using Handle = HANDLE;
  static Handle Invalid() { return INVALID_HANDLE_VALUE; }
  static bool IsValid(Handle h) { return h != INVALID_HANDLE_VALUE && h != nullptr; }
  static void Close(Handle h) { ::CloseHandle(h); }
};

struct FindHandleTraits {
  using Handle = HANDLE;
  static Handle Invalid() { return INVALID_HANDLE_VALUE; }
  static bool IsValid(Handle h) { return h != INVALID_HANDLE_VALUE && h != nullptr; }
  static void Close(Handle h) { ::FindClose(h); }
};

struct RegKeyTraits {
  using Handle = HKEY;
  static Handle Invalid() { return nullptr; }
  static bool IsValid(Handle h) { return h != nullptr; }
  static void Close(Handle h) { ::RegCloseKey(h); }
};

using ScopedHandle = ScopedHandleT<NullHandleTraits>;
using ScopedFileHandle = ScopedHandleT<FileHandleTraits>;
using ScopedFindHandle = ScopedHandleT<FindHandleTraits>;
using ScopedRegKey = ScopedHandleT<RegKeyTraits>;

}  // namespace sys
}  // namespace tessar
