#include "platform/sys/alertable.h"

#include "platform/sys/thread.h"

namespace tessar {
namespace sys {
namespace {

// A plain TLS slot rather than thread_local: the flags are written from an APC
// on threads the C++ runtime did not create.
constexpr ULONG_PTR kPending = 1;    // an abort was requested and not yet thrown
constexpr ULONG_PTR kAbortable = 2;  // the thread runs a Thread's procedure

DWORD AbortSlot() {
  static const DWORD slot = ::TlsAlloc();
  return slot;
}

// The calling thread's flags; the last error survives (callers sit between
// a Win32 call and its GetLastError).
ULONG_PTR Flags() {
  DWORD error = ::GetLastError();
  ULONG_PTR flags = reinterpret_cast<ULONG_PTR>(::TlsGetValue(AbortSlot()));
  ::SetLastError(error);
  return flags;
}

void SetFlag(ULONG_PTR flag, bool on) {
  DWORD error = ::GetLastError();
  ULONG_PTR flags = reinterpret_cast<ULONG_PTR>(::TlsGetValue(AbortSlot()));
  flags = on ? flags | flag : flags & ~flag;
  ::TlsSetValue(AbortSlot(), reinterpret_cast<void*>(flags));
  ::SetLastError(error);
}

void SetPending(bool pending) { SetFlag(kPending, pending); }

}  // namespace

bool IsAbortPending() { return (Flags() & kPending) != 0; }

bool IsAbortableThread() { return (Flags() & kAbortable) != 0; }

void MarkAbortableThread() { SetFlag(kAbortable, true); }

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
