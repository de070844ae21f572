/* Reference for the Wine figures: zlib inflating a whole stream in memory
   into one buffer, under the same Wine as the stub. Built twice: with the
   stub's own zlib and with Debian's mingw libz.a.
   Usage: InflateOnce STREAM SIZE; prints the inflate call's time in ms. */
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>
#include <zlib.h>

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  FILE* f = fopen(argv[1], "rb");
  if (!f) return 1;
  fseek(f, 0, SEEK_END);
  long packed = ftell(f);
  fseek(f, 0, SEEK_SET);
  unsigned char* in = malloc(packed);
  size_t size = (size_t)atoll(argv[2]);
  unsigned char* out = malloc(size);
  if (!in || !out || fread(in, 1, packed, f) != (size_t)packed) return 1;
  fclose(f);
  memset(out, 0, size); /* no first-touch faults inside the timing */
  LARGE_INTEGER freq, t0, t1;
  QueryPerformanceFrequency(&freq);
  z_stream z = {0};
  if (inflateInit(&z) != Z_OK) return 1;
  z.next_in = in;
  z.avail_in = (uInt)packed;
  z.next_out = out;
  z.avail_out = (uInt)size;
  QueryPerformanceCounter(&t0);
  int rc = inflate(&z, Z_FINISH);
  QueryPerformanceCounter(&t1);
  inflateEnd(&z);
  if (rc != Z_STREAM_END) return 1;
  printf("%.1f\n", 1000.0 * (double)(t1.QuadPart - t0.QuadPart) / (double)freq.QuadPart);
  return 0;
}
