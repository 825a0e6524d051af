// The alertable waits of the product. Every alertable wait goes through these
// helpers: an abort requested by Thread::Abort (whose APC only records the
// request on the worker) is turned into ThreadExceptionAbort here, thrown from
// this frame once the wait returns. A request that was recorded during some
// other alertable wait is thrown at the start of the next helper call.
// Each throw consumes the request.
//
// Results are those of the wrapped Win32 call (WAIT_IO_COMPLETION when APCs,
// such as timer callbacks, ran during the wait).
//
// Only a worker (a thread running a Thread's procedure) is ever sent the abort
// APC, so on any other thread the helpers never throw. Code shared by workers
// and other threads (FileStream) asks IsAbortableThread() whether to wait
// alertably at all: on the main thread an alertable wait would run the
// dialog's timer callbacks in the middle of unrelated work.
#pragma once

#include <windows.h>

namespace tessar {
namespace sys {

// SleepEx(ms, TRUE).
DWORD AlertableSleep(DWORD ms);
// WaitForSingleObjectEx(h, ms, TRUE).
DWORD AlertableWait(HANDLE h, DWORD ms);
// MsgWaitForMultipleObjectsEx(count, handles, ms, wakeMask,
// flags | MWMO_ALERTABLE).
DWORD AlertableMsgWait(DWORD count, const HANDLE* handles, DWORD ms, DWORD wakeMask, DWORD flags);

// True when an abort of the calling thread is recorded and not yet thrown.
bool IsAbortPending();
// Throws ThreadExceptionAbort (consuming the request) when one is pending.
void ThrowIfAbortPending();
// Records an abort request for the calling thread. Used by Thread's abort APC.
void RecordAbortRequest();

// True on a thread that entered a Thread's procedure: its owner may abort it.
bool IsAbortableThread();
// Marks the calling thread so; Thread calls it before running the procedure.
void MarkAbortableThread();

}  // namespace sys
}  // namespace tessar
