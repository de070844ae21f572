/* Holds a file open without sharing (share mode 0) so that any other open
 * fails with a sharing violation. Usage: holdopen PATH SECONDS. Prints
 * "held" once the file is open, then waits until killed or SECONDS pass. */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char **argv) {
  if (argc != 3) return 2;
  HANDLE h = CreateFileA(argv[1], GENERIC_READ, 0, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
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
