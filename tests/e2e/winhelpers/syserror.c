/* Writes the system's message text for an error code, inserts left as they
 * are, to the file named by E2E_RECORD: the text the error box should carry.
 * Usage: syserror CODE */
#include <windows.h>

#include <stdlib.h>

int main(int argc, char **argv) {
  if (argc != 2) return 2;
  char text[256], record[MAX_PATH];
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL,
                                 (DWORD)strtoul(argv[1], NULL, 10), 0, text, sizeof text, NULL);
  if (!GetEnvironmentVariableA("E2E_RECORD", record, sizeof record)) return 2;
  HANDLE h = CreateFileA(record, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  if (h == INVALID_HANDLE_VALUE) return 2;
  DWORD done = 0;
  const BOOL ok = WriteFile(h, text, n, &done, NULL);
  CloseHandle(h);
  return ok && done == n ? 0 : 2;
}
