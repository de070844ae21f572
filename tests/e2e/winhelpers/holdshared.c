/* Holds a file open for reading, sharing reads only (neither writes nor
 * deletion), as a scanner does that reads a program while it ends.
 * Usage: holdshared PATH MILLISECONDS EVENT
 * Once the file is open, sets the named event EVENT (so that whoever
 * started this knows), then holds it MILLISECONDS and closes it. Exit code 0
 * once held, 2 when the file cannot be opened (the event is set then too,
 * so that nobody waits for ever). */
#include <windows.h>

#include <stdlib.h>

int main(int argc, char **argv) {
  if (argc != 4) return 2;
  HANDLE h = CreateFileA(argv[1], GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, NULL);
  HANDLE told = OpenEventA(EVENT_MODIFY_STATE, FALSE, argv[3]);
  if (told) SetEvent(told);
  if (h == INVALID_HANDLE_VALUE) return 2;
  Sleep((DWORD)strtoul(argv[2], NULL, 10));
  CloseHandle(h);
  return 0;
}
