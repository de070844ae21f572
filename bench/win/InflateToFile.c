/* The floor of the Wine figures: what an extraction cannot do without.
   Reads a zlib stream from a file and inflates it in 65536-byte pieces,
   each written to a new file with WriteFile, as the stub does, with the
   stub's own zlib; nothing else (no payload check, no Adler-32 of its own,
   no temporary folder, no program started). Run as a whole process and
   timed from outside, like the stub.
   Usage: InflateToFile STREAM OUTPUT; exit code 0 when the stream ended. */
#include <stdlib.h>
#include <windows.h>
#include <zlib.h>

#define PIECE 65536

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  unsigned char* in = malloc(PIECE);
  unsigned char* out = malloc(PIECE);
  HANDLE src = CreateFileA(argv[1], GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
  HANDLE dst = CreateFileA(argv[2], GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
  if (!in || !out || src == INVALID_HANDLE_VALUE || dst == INVALID_HANDLE_VALUE) return 1;
  z_stream z = {0};
  if (inflateInit(&z) != Z_OK) return 1;
  int rc = Z_OK;
  DWORD n;
  while (rc != Z_STREAM_END) {
    if (z.avail_in == 0) {
      if (!ReadFile(src, in, PIECE, &n, NULL) || n == 0) return 1;
      z.next_in = in;
      z.avail_in = n;
    }
    z.next_out = out;
    z.avail_out = PIECE;
    rc = inflate(&z, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) return 1;
    DWORD produced = PIECE - z.avail_out, written;
    if (produced && (!WriteFile(dst, out, produced, &written, NULL) || written != produced))
      return 1;
  }
  inflateEnd(&z);
  CloseHandle(dst);
  CloseHandle(src);
  return 0;
}
