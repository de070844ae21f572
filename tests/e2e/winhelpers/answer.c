/* Answers the message boxes of every program in the session, however many
 * are up at once: finds each dialog (window class #32770), records its
 * caption and text and presses its OK button, until the file named by
 * E2E_STOP exists or E2E_TIMEOUT_MS (default 120000) passes.
 *   E2E_RECORD  file to write at the end: caption, a zero byte, text, a zero
 *               byte, for every box answered
 * Keys sent from outside reach only the one window Wine holds in front,
 * which is not always a box when several programs show one at a time. */
#include <windows.h>

#include <stdlib.h>
#include <string.h>

#define MAX_BOXES 256

static struct {
  HWND window;
  DWORD pressed; /* tick of the last press */
} boxes[MAX_BOXES];
static int count;
static HANDLE record;

static void Put(const char *text) {
  DWORD done;
  WriteFile(record, text, (DWORD)strlen(text) + 1, &done, NULL);
}

static BOOL CALLBACK Visit(HWND window, LPARAM unused) {
  (void)unused;
  char name[16];
  if (!IsWindowVisible(window) || !GetClassNameA(window, name, sizeof name) ||
      strcmp(name, "#32770") != 0)
    return TRUE;
  int i = 0;
  while (i < count && boxes[i].window != window) ++i;
  if (i == count) {
    if (count == MAX_BOXES) return TRUE;
    char caption[256] = "", text[4200] = "";
    GetWindowTextA(window, caption, sizeof caption);
    GetDlgItemTextA(window, 0xFFFF, text, sizeof text); /* the box's static text */
    Put(caption);
    Put(text);
    boxes[count].window = window;
    boxes[count].pressed = GetTickCount() - 10000;
    ++count;
  }
  /* Pressed again when it is still there a second later. */
  if (GetTickCount() - boxes[i].pressed > 1000) {
    PostMessageA(window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                 (LPARAM)GetDlgItem(window, IDOK));
    boxes[i].pressed = GetTickCount();
  }
  return TRUE;
}

int main(void) {
  char path[MAX_PATH], stop[MAX_PATH], value[32];
  if (!GetEnvironmentVariableA("E2E_RECORD", path, sizeof path) ||
      !GetEnvironmentVariableA("E2E_STOP", stop, sizeof stop))
    return 2;
  DWORD timeout = 120000;
  if (GetEnvironmentVariableA("E2E_TIMEOUT_MS", value, sizeof value))
    timeout = (DWORD)strtoul(value, NULL, 10);
  record = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, NULL);
  if (record == INVALID_HANDLE_VALUE) return 2;
  const DWORD began = GetTickCount();
  int stopped = 0;
  while (!stopped && GetTickCount() - began < timeout) {
    /* One more look after the stop file, for a box shown just before it. */
    stopped = GetFileAttributesA(stop) != INVALID_FILE_ATTRIBUTES;
    EnumWindows(Visit, 0);
    Sleep(250);
  }
  CloseHandle(record);
  return stopped ? 0 : 3;
}
