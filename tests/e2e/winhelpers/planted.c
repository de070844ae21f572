/* A version.dll such as someone could leave in the shared temporary folder.
 * When a process loads it, it creates the file named by E2E_PLANTED_MARKER
 * and writes the process's own path into it. Built into a folder of its
 * own (planted/), so that nothing loads it by accident. */
#include <windows.h>

#include <string.h>

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  (void)instance;
  (void)reserved;
  char marker[MAX_PATH], program[MAX_PATH + 1] = "";
  if (reason == DLL_PROCESS_ATTACH &&
      GetEnvironmentVariableA("E2E_PLANTED_MARKER", marker, sizeof marker)) {
    GetModuleFileNameA(NULL, program, MAX_PATH);
    HANDLE h =
        CreateFileA(marker, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (h != INVALID_HANDLE_VALUE) {
      DWORD done;
      WriteFile(h, program, (DWORD)strlen(program), &done, NULL);
      CloseHandle(h);
    }
  }
  return TRUE;
}

/* The one function the importing program calls. */
__declspec(dllexport) DWORD WINAPI GetFileVersionInfoSizeA(LPCSTR name, LPDWORD handle) {
  (void)name;
  if (handle) *handle = 0;
  return 0;
}
