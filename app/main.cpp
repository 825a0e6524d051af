// TollivoSetup.exe: the Windows entry point. Everything else is in the app
// library so that the tests can link it.
#include <windows.h>

#include "app/entry.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { return halcyte::RunEntry(); }
