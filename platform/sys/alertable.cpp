#include "platform/sys/alertable.h"

#include "platform/sys/thread.h"

namespace tessar {
namespace sys {
namespace {

// A plain TLS slot rather than thread_local: the flag is written from an APC
// on threads the C++ runtime did not create.
DWORD AbortSlot() {
  static const DWORD slot = ::TlsAlloc();
  return slot;
}

void SetPending(bool pending) {
  DWORD error = ::GetLastError();
  ::TlsSetValue(AbortSlot(), pending ? reinterpret_cast<void*>(1) : nullptr);
  ::SetLastError(error);
}

}  // namespace

bool IsAbortPending() {
  DWORD error = ::GetLastError();
  bool pending = ::TlsGetValue(AbortSlot()) != nullptr;
  ::SetLastError(error);
  return pending;
}

void ThrowIfAbortPending() {
  if (IsAbortPending()) {
    SetPending(false);
    throw ThreadExceptionAbort();
  }
}

void RecordAbortRequest() { SetPending(true); }

DWORD AlertableSleep(DWORD ms) {
  ThrowIfAbortPending();
  DWORD result = ::SleepEx(ms, TRUE);
  if (result == WAIT_IO_COMPLETION) ThrowIfAbortPending();
  return result;
}

DWORD AlertableWait(HANDLE h, DWORD ms) {
  ThrowIfAbortPending();
  DWORD result = ::WaitForSingleObjectEx(h, ms, TRUE);
  if (result == WAIT_IO_COMPLETION) ThrowIfAbortPending();
  return result;
}

DWORD AlertableMsgWait(DWORD count, const HANDLE* handles, DWORD ms, DWORD wakeMask, DWORD flags) {
  ThrowIfAbortPending();
  DWORD result =
      ::MsgWaitForMultipleObjectsEx(count, handles, ms, wakeMask, flags | MWMO_ALERTABLE);
  if (result == WAIT_IO_COMPLETION) ThrowIfAbortPending();
  return result;
}

}  // namespace sys
}  // namespace tessar
