// Starts Wine's per-prefix helper processes (services, and the desktop
// process on the first call that needs the desktop window) from a process
// whose output goes nowhere. Run once before ctest: helpers started later by
// a test would inherit that test's output pipe and ctest would wait for them.
#include <windows.h>

int main() { return GetDesktopWindow() != nullptr ? 0 : 1; }
