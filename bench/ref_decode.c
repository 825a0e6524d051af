/* ref_decode.exe LIST
 * The benchmarks' reference decoder: rebuilds every file named in LIST (lines
 * "DELTA<TAB>OUTPUT") from its XZ-compressed VCDIFF delta against an empty
 * source, all in one process. It is written straight from the two libraries'
 * own examples (the LZMA SDK's XZ unpacker, xdelta3's stream decoder) and
 * shares no code with the product's patch engine, so the many-files cases can
 * compare the installer against the same decoding without paying one process
 * start per file. Exits 0 when every file was rebuilt. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <7zCrc.h>
#include <Xz.h>
#include <XzCrc64.h>
#undef WIN32_LEAN_AND_MEAN
#include <xdelta3.h>

enum { kIn = 1 << 16, kOut = 1 << 20 };

static void* Alloc(ISzAllocPtr p, size_t n) {
  (void)p;
  return malloc(n);
}
static void Free(ISzAllocPtr p, void* a) {
  (void)p;
  free(a);
}
static const ISzAlloc kAlloc = {Alloc, Free};

/* Hands `n` bytes of VCDIFF to the decoder and writes what it produces. */
static int Feed(xd3_stream* s, xd3_source* src, const uint8_t* data, size_t n, int last,
                FILE* out) {
  static uint8_t empty[1];
  xd3_avail_input(s, data, (usize_t)n);
  if (last) xd3_set_flags(s, s->flags | XD3_FLUSH);
  for (;;) {
    int r = xd3_decode_input(s);
    switch (r) {
      case XD3_INPUT:
        return 0;
      case XD3_OUTPUT:
        if (s->avail_out && fwrite(s->next_out, 1, s->avail_out, out) != s->avail_out) return -1;
        xd3_consume_output(s);
        break;
      case XD3_GETSRCBLK: /* the source is empty */
        src->curblkno = src->getblkno;
        src->onblk = 0;
        src->curblk = empty;
        break;
      case XD3_GOTHEADER:
      case XD3_WINSTART:
      case XD3_WINFINISH:
        break;
      default:
        fprintf(stderr, "xdelta3: %s\n", s->msg ? s->msg : xd3_strerror(r));
        return -1;
    }
  }
}

static int Rebuild(const char* deltaPath, const char* outPath, uint8_t* in, uint8_t* vcd) {
  FILE* delta = fopen(deltaPath, "rb");
  FILE* out = fopen(outPath, "wb");
  int ok = -1;
  CXzUnpacker xz;
  xd3_stream s;
  xd3_config cfg;
  xd3_source src;
  if (!delta || !out) goto done_files;
  setvbuf(out, NULL, _IOFBF, kOut);
  XzUnpacker_Construct(&xz, &kAlloc);
  XzUnpacker_Init(&xz);
  memset(&s, 0, sizeof s);
  memset(&src, 0, sizeof src);
  xd3_init_config(&cfg, 0);
  if (xd3_config_stream(&s, &cfg) != 0) goto done_xz;
  src.blksize = 1 << 16;
  src.curblkno = (xoff_t)-1;
  if (xd3_set_source_and_size(&s, &src, 0) != 0) goto done_xd3;
  for (;;) {
    size_t got = fread(in, 1, kIn, delta);
    size_t used_total = 0;
    int end = got == 0;
    do {
      SizeT produced = kOut, used = got - used_total;
      ECoderStatus status;
      if (XzUnpacker_Code(&xz, vcd, &produced, in + used_total, &used, end, CODER_FINISH_ANY,
                          &status) != SZ_OK)
        goto done_xd3;
      used_total += used;
      if (produced && Feed(&s, &src, vcd, produced, 0, out) != 0) goto done_xd3;
      if (!produced && !used) break;
    } while (used_total < got || end);
    if (end) break;
  }
  if (!XzUnpacker_IsStreamWasFinished(&xz) || Feed(&s, &src, vcd, 0, 1, out) != 0 ||
      xd3_close_stream(&s) != 0)
    goto done_xd3;
  ok = 0;
done_xd3:
  xd3_free_stream(&s);
done_xz:
  XzUnpacker_Free(&xz);
done_files:
  if (delta) fclose(delta);
  if (out && fclose(out) != 0) ok = -1;
  return ok;
}

int main(int argc, char** argv) {
  char line[4096];
  unsigned count = 0;
  uint8_t *in = malloc(kIn), *vcd = malloc(kOut);
  FILE* list = argc == 2 ? fopen(argv[1], "rb") : NULL;
  if (!list || !in || !vcd) {
    fprintf(stderr, "usage: ref_decode LIST (lines DELTA<TAB>OUTPUT)\n");
    return 2;
  }
  CrcGenerateTable();
  Crc64GenerateTable();
  while (fgets(line, sizeof line, list)) {
    char *tab = strchr(line, '\t'), *nl = strpbrk(line, "\r\n");
    if (nl) *nl = 0;
    if (!tab) continue;
    *tab = 0;
    if (Rebuild(line, tab + 1, in, vcd) != 0) {
      fprintf(stderr, "ref_decode: %s failed\n", line);
      return 1;
    }
    ++count;
  }
  printf("rebuilt=%u\n", count);
  return 0;
}
