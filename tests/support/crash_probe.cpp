// Crashes on purpose: a program that crashes under the test runner must end
// with its error and fail its entry, not wait behind a crash dialog on the
// test display.
#include <cstdio>

int main() {
  std::puts("crashing on purpose");
  std::fflush(stdout);
  volatile int* nowhere = nullptr;
  *nowhere = 1;
  return 0;
}
