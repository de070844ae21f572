/* A stand-in setup program: records what it was started with and ends with
 * a chosen exit code.
 *   E2E_RECORD     file to write: the command line exactly as received
 *                  (GetCommandLineA), a zero byte, the program's own path
 *                  (GetModuleFileNameA), a zero byte
 *   E2E_EXIT_CODE  decimal exit code, default 0 */
#include <windows.h>

#include <stdlib.h>
#include <string.h>

static void Put(HANDLE h, const char *bytes, DWORD count) {
  DWORD done;
  WriteFile(h, bytes, count, &done, NULL);
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR args, int show) {
  (void)instance;
  (void)previous;
  (void)args;
  (void)show;
  char value[MAX_PATH];
  UINT code = 0;
  if (GetEnvironmentVariableA("E2E_EXIT_CODE", value, sizeof value))
    code = (UINT)strtoul(value, NULL, 10);
  if (GetEnvironmentVariableA("E2E_RECORD", value, sizeof value)) {
    HANDLE h = CreateFileA(value, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (h != INVALID_HANDLE_VALUE) {
      const char *line = GetCommandLineA();
      char path[MAX_PATH + 1];
      DWORD n = GetModuleFileNameA(NULL, path, MAX_PATH);
      Put(h, line, (DWORD)strlen(line) + 1);
      path[n] = 0;
      Put(h, path, n + 1);
      CloseHandle(h);
    }
  }
  ExitProcess(code);
}
