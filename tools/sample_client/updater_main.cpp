// The sample client's updater: prints its name and the package version.
// It exists so the package carries a second versioned executable.
#include <cstdio>

#include "tollivo_config.h"

int main() {
  std::printf("%s %s\n", SAMPLE_FILE_NAME, TOLLIVO_VERSION);
  return 0;
}
