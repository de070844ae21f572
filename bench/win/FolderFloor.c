/* The floor of the generic setup program's figures: what writing a folder
   out of an installer cannot do without, with the same zlib. Reads the
   installer's data blocks (after the header and manifest blocks) in
   65536-byte pieces, inflates each into 65536-byte pieces, and writes them
   into the files of LIST in order, each made new, written with WriteFile
   and closed; then deletes every file and folder. Nothing else: no payload
   check, no checksum, no name rule, no file held, no command run.
   Usage: FolderFloor INSTALLER LIST FOLDER
   LIST: one line an entry in the manifest's order, "D <name>" for a folder
   and "F <size> <name>" for a file, names relative, with backslashes.
   Exit code 0 when every byte went out and everything was deleted. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>
#include <zlib.h>

#define PIECE 65536
#define MAX_ENTRIES 100000

static struct {
  char kind;
  unsigned long long size;
  char* name;
} entries[MAX_ENTRIES];
static int count, next;
static HANDLE file = INVALID_HANDLE_VALUE;
static unsigned long long left;
static char folder[MAX_PATH];

static int PathOf(int i, char* path) {
  return snprintf(path, MAX_PATH, "%s\\%s", folder, entries[i].name) < MAX_PATH;
}

/* Moves on to the next file with bytes to come, making folders and empty
   files on the way; 0 when none is left or a call failed. */
static int Open(void) {
  char path[MAX_PATH];
  while (file == INVALID_HANDLE_VALUE && next < count) {
    const int i = next++;
    if (!PathOf(i, path)) return 0;
    if (entries[i].kind == 'D') {
      if (!CreateDirectoryA(path, NULL)) return 0;
      continue;
    }
    file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) return 0;
    left = entries[i].size;
    if (left == 0) {
      CloseHandle(file);
      file = INVALID_HANDLE_VALUE;
    }
  }
  return file != INVALID_HANDLE_VALUE;
}

static int Put(const unsigned char* p, DWORD n) {
  while (n > 0) {
    if (!Open()) return 0;
    const DWORD take = left < n ? (DWORD)left : n;
    DWORD written;
    if (!WriteFile(file, p, take, &written, NULL) || written != take) return 0;
    left -= take;
    p += take;
    n -= take;
    if (left == 0) {
      if (!CloseHandle(file)) return 0;
      file = INVALID_HANDLE_VALUE;
    }
  }
  return 1;
}

static int Read(HANDLE h, void* buffer, DWORD n) {
  DWORD got;
  return ReadFile(h, buffer, n, &got, NULL) && got == n;
}

static int ReadList(const char* path) {
  FILE* f = fopen(path, "r");
  char line[MAX_PATH + 64];
  if (!f) return 0;
  while (count < MAX_ENTRIES && fgets(line, sizeof line, f)) {
    line[strcspn(line, "\r\n")] = 0;
    char* name = line + 2;
    entries[count].kind = line[0];
    if (line[0] == 'F') {
      entries[count].size = strtoull(line + 2, &name, 10);
      ++name;
    }
    entries[count++].name = _strdup(name);
  }
  fclose(f);
  return count > 0;
}

int main(int argc, char** argv) {
  if (argc != 4 || !ReadList(argv[2])) return 2;
  lstrcpynA(folder, argv[3], MAX_PATH);
  unsigned char* in = malloc(PIECE);
  unsigned char* out = malloc(PIECE);
  HANDLE src = CreateFileA(argv[1], GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, NULL);
  if (!in || !out || src == INVALID_HANDLE_VALUE) return 1;
  const DWORD length = GetFileSize(src, NULL);
  int table[10];
  if (SetFilePointer(src, (LONG)length - 40, NULL, FILE_BEGIN) == INVALID_SET_FILE_POINTER ||
      !Read(src, table, 40))
    return 1;
  /* SetupDataOffset, then its identifier. */
  DWORD at = (DWORD)table[8] + 8;
  const DWORD end = length - 40;
  if (!CreateDirectoryA(folder, NULL)) return 1;
  for (int block = 0; at < end; ++block) {
    int h[4]; /* header Adler-32, packed size (-1 stored), unpacked size, data Adler-32 */
    if (SetFilePointer(src, (LONG)at, NULL, FILE_BEGIN) == INVALID_SET_FILE_POINTER ||
        !Read(src, h, 16))
      return 1;
    const DWORD size = h[1] == -1 ? (DWORD)h[2] : (DWORD)h[1];
    at += 16 + size;
    if (block < 2) continue; /* the header record and the manifest */
    if (h[1] == -1) {
      for (DWORD done = 0; done < size;) {
        const DWORD n = size - done < PIECE ? size - done : PIECE;
        if (!Read(src, in, n) || !Put(in, n)) return 1;
        done += n;
      }
      continue;
    }
    z_stream z = {0};
    if (inflateInit(&z) != Z_OK) return 1;
    DWORD packedLeft = size;
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
      if (z.avail_in == 0) {
        const DWORD n = packedLeft < PIECE ? packedLeft : PIECE;
        if (n == 0 || !Read(src, in, n)) return 1;
        packedLeft -= n;
        z.next_in = in;
        z.avail_in = n;
      }
      z.next_out = out;
      z.avail_out = PIECE;
      rc = inflate(&z, Z_NO_FLUSH);
      if (rc != Z_OK && rc != Z_STREAM_END) return 1;
      if (!Put(out, PIECE - z.avail_out)) return 1;
    }
    inflateEnd(&z);
  }
  /* Folders and empty files after the last byte. */
  Open();
  if (file != INVALID_HANDLE_VALUE || next != count || !CloseHandle(src)) return 1;
  char path[MAX_PATH];
  int all = 1;
  for (int i = count - 1; i >= 0; --i)
    all = PathOf(i, path) &&
          (entries[i].kind == 'D' ? RemoveDirectoryA(path) : DeleteFileA(path)) && all;
  return all && RemoveDirectoryA(folder) ? 0 : 1;
}
