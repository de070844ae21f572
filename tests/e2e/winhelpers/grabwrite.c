/* Opens the setup program that a loader writes for writing, the moment the
 * loader closes it, and holds it a while: what a scanner does to a freshly
 * written executable.
 * Usage: grabwrite TEMP-FOLDER MILLISECONDS TIMEOUT-MS
 * Waits for TEMP-FOLDER\LDQ-*.tmp\LDQ*.tmp, then tries, without a pause,
 * to open it for writing while denying others write access: that fails as
 * long as the loader has it open for writing, and works once it closes it.
 * Holds it MILLISECONDS, then prints "held"; prints "missed" and the last
 * error when the file went before it could be opened, or nothing was found
 * and opened within TIMEOUT-MS. */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Fills `path` with the first match of `folder\pattern`; 0 when none. */
static int Find(const char *folder, const char *pattern, char *path, size_t size) {
  char spec[MAX_PATH * 2];
  snprintf(spec, sizeof spec, "%s\\%s", folder, pattern);
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(spec, &found);
  if (search == INVALID_HANDLE_VALUE) return 0;
  FindClose(search);
  snprintf(path, size, "%s\\%s", folder, found.cFileName);
  return 1;
}

int main(int argc, char **argv) {
  if (argc != 4) return 2;
  const DWORD hold = (DWORD)strtoul(argv[2], NULL, 10);
  const DWORD timeout = (DWORD)strtoul(argv[3], NULL, 10);
  const DWORD start = GetTickCount();
  char folder[MAX_PATH * 2], program[MAX_PATH * 3];
  DWORD error = 0;
  while (GetTickCount() - start < timeout) {
    if (!Find(argv[1], "LDQ-*.tmp", folder, sizeof folder) ||
        !Find(folder, "LDQ*.tmp", program, sizeof program)) {
      Sleep(1);
      continue;
    }
    /* The loader's name is there: from now on, no pause between tries. */
    while (GetTickCount() - start < timeout) {
      HANDLE h = CreateFileA(program, GENERIC_WRITE, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, NULL);
      if (h != INVALID_HANDLE_VALUE) {
        Sleep(hold);
        CloseHandle(h);
        printf("held\n");
        return 0;
      }
      error = GetLastError();
      /* Gone: the run is over without it. */
      if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
        printf("missed %lu\n", (unsigned long)error);
        return 1;
      }
    }
  }
  printf("missed %lu\n", (unsigned long)error);
  return 1;
}
