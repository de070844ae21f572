/* Holds the setup program that a loader writes the way a scanner may: opens
 * it for reading while the loader writes it, then for writing the moment
 * the loader closes it, and holds both a while, sharing neither reading nor
 * deletion. The loader cannot open the file again until they are closed.
 * Usage: grabwrite TEMP-FOLDER MILLISECONDS TIMEOUT-MS [change]
 * With "change", it also changes the file's last byte through the handle
 * for writing, as soon as it has it, and prints "changed" after "held".
 * Waits for TEMP-FOLDER\LDQ-*.tmp\LDQ*.tmp. The first open shares writing
 * only, so it works while the loader writes (the loader shares reading) and
 * fails once the loader holds the file for reading: then it prints
 * "missed". The second one, for writing, works only once the loader has
 * closed its own. Holds both MILLISECONDS, then prints "held"; prints
 * "missed" and the last error when nothing was found and opened within
 * TIMEOUT-MS. */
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
  if (argc != 4 && !(argc == 5 && strcmp(argv[4], "change") == 0)) return 2;
  const DWORD hold = (DWORD)strtoul(argv[2], NULL, 10);
  const DWORD timeout = (DWORD)strtoul(argv[3], NULL, 10);
  const DWORD start = GetTickCount();
  char folder[MAX_PATH * 2], program[MAX_PATH * 3];
  DWORD error = 0;
  HANDLE reading = INVALID_HANDLE_VALUE;
  while (reading == INVALID_HANDLE_VALUE && GetTickCount() - start < timeout) {
    if (!Find(argv[1], "LDQ-*.tmp", folder, sizeof folder) ||
        !Find(folder, "LDQ*.tmp", program, sizeof program)) {
      Sleep(1);
      continue;
    }
    reading = CreateFileA(program, GENERIC_READ, FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, NULL);
    if (reading == INVALID_HANDLE_VALUE) {
      error = GetLastError();
      /* Written and held for reading already: too late. */
      if (error == ERROR_SHARING_VIOLATION || error == ERROR_FILE_NOT_FOUND) break;
    }
  }
  if (reading == INVALID_HANDLE_VALUE) {
    printf("missed %lu\n", (unsigned long)error);
    return 1;
  }
  /* Refused while the loader writes; no pause between tries. */
  HANDLE writing = INVALID_HANDLE_VALUE;
  while (writing == INVALID_HANDLE_VALUE && GetTickCount() - start < timeout)
    writing = CreateFileA(program, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
  if (writing == INVALID_HANDLE_VALUE) {
    CloseHandle(reading);
    printf("missed %lu\n", (unsigned long)GetLastError());
    return 1;
  }
  int changed = 0;
  if (argc == 5) {
    unsigned char last = 0;
    DWORD done = 0;
    if (SetFilePointer(reading, -1, NULL, FILE_END) != INVALID_SET_FILE_POINTER &&
        ReadFile(reading, &last, 1, &done, NULL) && done == 1 &&
        SetFilePointer(writing, -1, NULL, FILE_END) != INVALID_SET_FILE_POINTER) {
      last ^= 0xFF;
      changed = WriteFile(writing, &last, 1, &done, NULL) && done == 1;
    }
  }
  Sleep(hold);
  CloseHandle(writing);
  CloseHandle(reading);
  printf(changed ? "held\nchanged\n" : "held\n");
  return 0;
}
