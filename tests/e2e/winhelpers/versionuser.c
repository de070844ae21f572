/* A setup program that imports version.dll implicitly, as many do, and
 * records which version.dll the system gave it.
 *   E2E_RECORD  file to write: the program's own path, a zero byte, the
 *               path of the version.dll loaded into it, a zero byte */
#include <windows.h>

#include <string.h>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR args, int show) {
  (void)instance;
  (void)previous;
  (void)args;
  (void)show;
  DWORD handle = 0;
  GetFileVersionInfoSizeA("kernel32.dll", &handle); /* the import */
  char own[MAX_PATH + 1] = "", dll[MAX_PATH + 1] = "", record[MAX_PATH];
  GetModuleFileNameA(NULL, own, MAX_PATH);
  GetModuleFileNameA(GetModuleHandleA("version.dll"), dll, MAX_PATH);
  if (!GetEnvironmentVariableA("E2E_RECORD", record, sizeof record)) return 2;
  HANDLE h =
      CreateFileA(record, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  if (h == INVALID_HANDLE_VALUE) return 2;
  DWORD done;
  WriteFile(h, own, (DWORD)strlen(own) + 1, &done, NULL);
  WriteFile(h, dll, (DWORD)strlen(dll) + 1, &done, NULL);
  CloseHandle(h);
  return 0;
}
