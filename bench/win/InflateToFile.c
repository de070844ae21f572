/* The floor of the Wine figures: what an extraction cannot do without, with
   the stub's own zlib and the stub's file calls. Reads a zlib stream in
   65536-byte pieces, inflates it into 65536-byte pieces written with
   WriteFile to a new file in the temporary folder (opened as the stub opens
   its program's file), closes it and deletes it. Nothing else: no payload
   check, no Adler-32 of its own, no private folder, no program started. Run
   as a whole process and timed from outside, like the stub.
   Usage: InflateToFile STREAM; exit code 0 when the stream ended and the
   file was deleted. */
#include <stdlib.h>
#include <windows.h>
#include <zlib.h>

#define PIECE 65536

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  char path[MAX_PATH + 16];
  DWORD folder = GetTempPathA(MAX_PATH, path);
  if (folder == 0 || folder >= MAX_PATH) return 1;
  lstrcatA(path, "LDQ-floor.tmp");
  unsigned char* in = malloc(PIECE);
  unsigned char* out = malloc(PIECE);
  HANDLE src = CreateFileA(argv[1], GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, NULL);
  HANDLE dst = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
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
  if (!CloseHandle(dst) || !CloseHandle(src)) return 1;
  return DeleteFileA(path) ? 0 : 1;
}
