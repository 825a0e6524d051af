// The window class "TS_WINDOW" shared by every top-level window of the
// library, and its window procedure.
//
// WindowProc binds the WindowBase passed as the creation parameter to the
// native window on WM_NCCREATE (through the window's user data) and hands
// every later message to its HandleMessage; WindowBase unbinds itself on
// WM_DESTROY. Messages of an unbound window go to DefWindowProcW.
#pragma once

#include <windows.h>

namespace tessar::sys {

constexpr const wchar_t kWindowClassName[] = L"TS_WINDOW";

// Registers "TS_WINDOW" in the own module unless it is already there; safe
// to call from several threads (a spin lock makes check-then-register
// atomic). The class is never unregistered. Call before the first Create.
bool RegisterWindowClass();

// How many RegisterWindowClass calls have succeeded in this process.
int WindowClassRegistrations();

LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace tessar::sys
