/* Keeps Wine's desktop process up for a whole run of the end-to-end layer.
   Wine starts that process when a program first needs a window and ends it
   once no program uses the desktop; each box would then start it again,
   and under emulation that start can outlast Wine's own wait for it, so
   that MessageBoxA fails with no box. A hidden window held here keeps it.
   Prints "ready" once the desktop is there; ends when its input closes. */
#include <stdio.h>
#include <windows.h>

int main(void) {
  HWND window = CreateWindowA("STATIC", "e2e keepalive", WS_POPUP, 0, 0, 1, 1, NULL, NULL,
                              GetModuleHandleA(NULL), NULL);
  if (!window) {
    printf("no window: %lu\n", GetLastError());
    return 1;
  }
  printf("ready\n");
  fflush(stdout);
  char c;
  DWORD n;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &c, 1, &n, NULL) && n == 1) {
  }
  DestroyWindow(window);
  return 0;
}
