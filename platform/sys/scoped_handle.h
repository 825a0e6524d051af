// One move-only owner for everything the system hands out to be released,
// with one trait per release function and one alias per kind:
//   ScopedHandle         kernel handles that are invalid when NULL (events,
//                        threads, processes, mutexes, waitable timers,
//                        mappings), closed with CloseHandle
//   ScopedFileHandle     handles that are invalid as INVALID_HANDLE_VALUE
//                        (files from CreateFileW); NULL is treated as
//                        invalid too
//   ScopedFindHandle     FindFirstFileW enumerations (FindClose)
//   ScopedRegKey         registry keys (RegCloseKey)
//   ScopedModule         libraries loaded by this code (FreeLibrary)
//   ScopedMappedView     views from MapViewOfFile (UnmapViewOfFile)
//   ScopedMemoryDc       device contexts from CreateCompatibleDC (DeleteDC)
//   ScopedGdiObject<T>   bitmaps, fonts, brushes, pens (DeleteObject)
//   ScopedLocalMem<T>    memory the system allocated with LocalAlloc: SIDs,
//                        access lists, security descriptors, the argument
//                        array of CommandLineToArgvW (LocalFree)
//   ScopedGlobalMem<T>   memory the system allocated with GlobalAlloc, such
//                        as the proxy texts of WinHTTP (GlobalFree)
//   ScopedCoMem<T>       memory from the COM task allocator, such as the
//                        item lists of the folder browser (CoTaskMemFree)
//   ScopedCertContext    certificate contexts (CertFreeCertificateContext)
//   ScopedCertChain      certificate chains (CertFreeCertificateChain)
//   ScopedCertStore      certificate stores (CertCloseStore)
//   ScopedVirtualMem<T>  memory from VirtualAlloc (VirtualFree, MEM_RELEASE)
//   ScopedRpcString      texts the RPC runtime allocates, such as
//                        UuidToStringW's (RpcStringFreeW)
//   ScopedBCryptAlgorithm / ScopedBCryptHash  CNG providers and hash objects
//                        (BCryptCloseAlgorithmProvider, BCryptDestroyHash)
// Release functions are called here and nowhere else in the product (the
// layer test greps for them). Closing never changes the caller's
// GetLastError, so an owner going out of scope on an error path keeps the
// error of the call that failed.
#pragma once

#include <windows.h>
// Not pulled in by windows.h when WIN32_LEAN_AND_MEAN is defined.
#include <objbase.h>
#include <wincrypt.h>
#include <bcrypt.h>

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

  // Closes the handle now and tells whether the release call succeeded
  // (true when there was nothing to close). Unlike reset(), GetLastError is
  // then the release call's own: for the few callers that report a failed
  // close (a file whose cached writes could not be flushed).
  bool close() {
    Handle old = release();
    return Traits::IsValid(old) ? Traits::Close(old) : true;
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

// Traits: Handle, Invalid(), IsValid(h), and Close(h), which releases h and
// returns whether the release call reported success.

// Handles whose only invalid value is NULL.
template <typename H>
struct NullInvalid {
  using Handle = H;
  static Handle Invalid() { return nullptr; }
  static bool IsValid(Handle h) { return h != nullptr; }
};

struct NullHandleTraits : NullInvalid<HANDLE> {
  static bool Close(Handle h) { return ::CloseHandle(h) != FALSE; }
};

struct FileHandleTraits {
  using Handle = HANDLE;
  static Handle Invalid() { return INVALID_HANDLE_VALUE; }
  static bool IsValid(Handle h) { return h != INVALID_HANDLE_VALUE && h != nullptr; }
  static bool Close(Handle h) { return ::CloseHandle(h) != FALSE; }
};

struct FindHandleTraits : FileHandleTraits {
  static bool Close(Handle h) { return ::FindClose(h) != FALSE; }
};

struct RegKeyTraits : NullInvalid<HKEY> {
  static bool Close(Handle h) { return ::RegCloseKey(h) == ERROR_SUCCESS; }
};

struct ModuleTraits : NullInvalid<HMODULE> {
  static bool Close(Handle h) { return ::FreeLibrary(h) != FALSE; }
};

struct MappedViewTraits : NullInvalid<void*> {
  static bool Close(Handle h) { return ::UnmapViewOfFile(h) != FALSE; }
};

struct MemoryDcTraits : NullInvalid<HDC> {
  static bool Close(Handle h) { return ::DeleteDC(h) != FALSE; }
};

template <typename T>
struct GdiObjectTraits : NullInvalid<T> {
  static bool Close(T h) { return ::DeleteObject(h) != FALSE; }
};

template <typename T>
struct LocalMemTraits : NullInvalid<T> {
  static bool Close(T h) { return ::LocalFree(reinterpret_cast<HLOCAL>(h)) == nullptr; }
};

template <typename T>
struct GlobalMemTraits : NullInvalid<T> {
  static bool Close(T h) { return ::GlobalFree(reinterpret_cast<HGLOBAL>(h)) == nullptr; }
};

template <typename T>
struct CoMemTraits : NullInvalid<T> {
  static bool Close(T h) {
    ::CoTaskMemFree(const_cast<void*>(reinterpret_cast<const void*>(h)));
    return true;
  }
};

struct CertContextTraits : NullInvalid<PCCERT_CONTEXT> {
  static bool Close(Handle h) { return ::CertFreeCertificateContext(h) != FALSE; }
};

struct CertChainTraits : NullInvalid<PCCERT_CHAIN_CONTEXT> {
  static bool Close(Handle h) {
    ::CertFreeCertificateChain(h);
    return true;
  }
};

struct CertStoreTraits : NullInvalid<HCERTSTORE> {
  static bool Close(Handle h) { return ::CertCloseStore(h, 0) != FALSE; }
};

template <typename T>
struct VirtualMemTraits : NullInvalid<T> {
  static bool Close(T h) { return ::VirtualFree(h, 0, MEM_RELEASE) != FALSE; }
};

struct RpcStringTraits : NullInvalid<RPC_WSTR> {
  static bool Close(Handle h) { return ::RpcStringFreeW(&h) == RPC_S_OK; }
};

struct BCryptAlgorithmTraits : NullInvalid<BCRYPT_ALG_HANDLE> {
  static bool Close(Handle h) { return BCRYPT_SUCCESS(::BCryptCloseAlgorithmProvider(h, 0)); }
};

struct BCryptHashTraits : NullInvalid<BCRYPT_HASH_HANDLE> {
  static bool Close(Handle h) { return BCRYPT_SUCCESS(::BCryptDestroyHash(h)); }
};

using ScopedHandle = ScopedHandleT<NullHandleTraits>;
using ScopedFileHandle = ScopedHandleT<FileHandleTraits>;
using ScopedFindHandle = ScopedHandleT<FindHandleTraits>;
using ScopedRegKey = ScopedHandleT<RegKeyTraits>;
using ScopedModule = ScopedHandleT<ModuleTraits>;
using ScopedMappedView = ScopedHandleT<MappedViewTraits>;
using ScopedMemoryDc = ScopedHandleT<MemoryDcTraits>;
template <typename T>
using ScopedGdiObject = ScopedHandleT<GdiObjectTraits<T>>;
template <typename T>
using ScopedLocalMem = ScopedHandleT<LocalMemTraits<T>>;
template <typename T>
using ScopedGlobalMem = ScopedHandleT<GlobalMemTraits<T>>;
template <typename T>
using ScopedCoMem = ScopedHandleT<CoMemTraits<T>>;
using ScopedCertContext = ScopedHandleT<CertContextTraits>;
using ScopedCertChain = ScopedHandleT<CertChainTraits>;
using ScopedCertStore = ScopedHandleT<CertStoreTraits>;
template <typename T>
using ScopedVirtualMem = ScopedHandleT<VirtualMemTraits<T>>;
using ScopedRpcString = ScopedHandleT<RpcStringTraits>;
using ScopedBCryptAlgorithm = ScopedHandleT<BCryptAlgorithmTraits>;
using ScopedBCryptHash = ScopedHandleT<BCryptHashTraits>;

}  // namespace sys
}  // namespace tessar
