/* Holds a file open so that other opens fail with a sharing violation.
 * Usage: holdopen PATH SECONDS [delete]
 *   without "delete": read access, share mode 0: every other open fails;
 *   with "delete": delete access, read sharing only: the file can still be
 *   started as a program (that open shares delete), but an open that does
 *   not share delete, such as the loader's of its own file, fails.
 * Prints "held" once the file is open, then waits until killed or SECONDS
 * pass. */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char **argv) {
  if (argc != 3 && argc != 4) return 2;
  const int deleteAccess = argc == 4 && strcmp(argv[3], "delete") == 0;
  HANDLE h =
      CreateFileA(argv[1], deleteAccess ? DELETE : GENERIC_READ, deleteAccess ? FILE_SHARE_READ : 0,
                  NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
  if (h == INVALID_HANDLE_VALUE) {
    printf("error=%lu\n", (unsigned long)GetLastError());
    fflush(stdout);
    return 2;
  }
  printf("held\n");
  fflush(stdout);
  Sleep((DWORD)strtoul(argv[2], NULL, 10) * 1000);
  CloseHandle(h);
  return 0;
}
