/* Allocation cap for the fuzzers' xdelta3 build: xdelta3.c is compiled with
 * -Dmalloc=xd3_fuzz_malloc. The product's patch engine already gives its
 * decoder an allocator that refuses requests above 64 MiB (a VCDIFF header
 * may declare an application header of up to 4 GiB, allocated before it is
 * read). The fuzzer's own one-shot reference decode uses xdelta3's default
 * allocator, so the same limit is applied here to keep the two comparable
 * and the sanitizer from stopping at that known input. */
#include <stdlib.h>

void* xd3_fuzz_malloc(size_t size) { return size > ((size_t)64 << 20) ? NULL : malloc(size); }
