/* Tries what another process could do to a file: open it for writing
 * (sharing everything), and rename it (then back when that worked).
 * Usage: tryopen PATH
 * Prints "write=<code> rename=<code>", each 0 when it worked, else the
 * system's code. */
#include <windows.h>

#include <stdio.h>
#include <string.h>

int main(int argc, char **argv) {
  if (argc != 2) return 2;
  HANDLE h =
      CreateFileA(argv[1], GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
  const DWORD write = h == INVALID_HANDLE_VALUE ? GetLastError() : 0;
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  char moved[MAX_PATH + 8];
  snprintf(moved, sizeof moved, "%s.moved", argv[1]);
  const DWORD rename = MoveFileA(argv[1], moved) ? 0 : GetLastError();
  if (rename == 0) MoveFileA(moved, argv[1]);
  printf("write=%lu rename=%lu\n", (unsigned long)write, (unsigned long)rename);
  fflush(stdout);
  return 0;
}
