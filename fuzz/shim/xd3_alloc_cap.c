/* Allocation cap for the fuzzers' xdelta3 build: xdelta3.c is compiled with
 * -Dmalloc=xd3_fuzz_malloc. xdelta3 allocates a VCDIFF application header
 * at the size the header declares (up to 4 GiB) before reading it, so a
 * few bytes of delta ask for gigabytes; in the 32-bit product such a
 * request fails and the patch fails with it. Requests above 64 MiB fail
 * here too (no real decode needs more than a 16 MiB window and its
 * sections), which keeps the fuzzer from stopping at that known finding. */
#include <stdlib.h>

void* xd3_fuzz_malloc(size_t size) {
  return size > ((size_t)64 << 20) ? NULL : malloc(size);
}
