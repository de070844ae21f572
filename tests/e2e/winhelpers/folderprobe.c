/* A command for the generic setup program to run in its folder: records
 * what it finds there and ends with a chosen exit code.
 *   E2E_PROBE      file to write, UTF-8, one item a line:
 *                  "line=<its command line (GetCommandLineW)>",
 *                  "cwd=<its current folder>", then for everything below
 *                  the current folder "dir=<relative path>" or
 *                  "file=<relative path>|<size>|<Adler-32, decimal>"
 *   E2E_EXIT_CODE  decimal exit code, default 0
 *   E2E_HOLD       "<holdshared.exe>|<relative file>|<ms>": start that helper
 *                  on the file and wait until it holds it (it then holds it
 *                  <ms> more, past this program's end) */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

static HANDLE out = INVALID_HANDLE_VALUE;

static void PutWide(const char *key, const wchar_t *text, const char *more) {
  char utf8[4 * 32768];
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, sizeof utf8, NULL, NULL);
  DWORD done;
  WriteFile(out, key, (DWORD)strlen(key), &done, NULL);
  if (n > 1) WriteFile(out, utf8, (DWORD)(n - 1), &done, NULL);
  WriteFile(out, more, (DWORD)strlen(more), &done, NULL);
}

static unsigned long Adler(const wchar_t *path, unsigned long long *size) {
  unsigned long a = 1, b = 0;
  *size = 0;
  HANDLE h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
  if (h == INVALID_HANDLE_VALUE) return 0;
  static unsigned char buf[1 << 16];
  DWORD got;
  while (ReadFile(h, buf, sizeof buf, &got, NULL) && got) {
    for (DWORD i = 0; i < got; ++i) {
      a = (a + buf[i]) % 65521;
      b = (b + a) % 65521;
    }
    *size += got;
  }
  CloseHandle(h);
  return (b << 16) | a;
}

static void Walk(const wchar_t *folder, const wchar_t *relative) {
  wchar_t pattern[32768];
  swprintf(pattern, 32768, L"%ls\\*", folder);
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW(pattern, &found);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    if (!wcscmp(found.cFileName, L".") || !wcscmp(found.cFileName, L"..")) continue;
    wchar_t path[32768], rel[32768];
    swprintf(path, 32768, L"%ls\\%ls", folder, found.cFileName);
    swprintf(rel, 32768, *relative ? L"%ls/%ls" : L"%ls%ls", relative, found.cFileName);
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      PutWide("dir=", rel, "\n");
      Walk(path, rel);
    } else {
      unsigned long long size;
      const unsigned long adler = Adler(path, &size);
      char tail[64];
      snprintf(tail, sizeof tail, "|%llu|%lu\n", size, adler);
      PutWide("file=", rel, tail);
    }
  } while (FindNextFileW(find, &found));
  FindClose(find);
}

static void Hold(char *spec) {
  char *bar1 = strchr(spec, '|');
  char *bar2 = bar1 ? strchr(bar1 + 1, '|') : NULL;
  if (!bar2) return;
  *bar1 = *bar2 = '\0';
  char event[64];
  snprintf(event, sizeof event, "e2e-probe-%lu", (unsigned long)GetCurrentProcessId());
  HANDLE held = CreateEventA(NULL, TRUE, FALSE, event);
  char cwd[MAX_PATH], line[4 * MAX_PATH];
  GetCurrentDirectoryA(sizeof cwd, cwd);
  snprintf(line, sizeof line, "\"%s\" \"%s\\%s\" %s %s", spec, cwd, bar1 + 1, bar2 + 1, event);
  STARTUPINFOA si;
  memset(&si, 0, sizeof si);
  si.cb = sizeof si;
  PROCESS_INFORMATION pi;
  if (held && CreateProcessA(NULL, line, NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi)) {
    WaitForSingleObject(held, 120000);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
  if (held) CloseHandle(held);
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR line, int show) {
  (void)instance, (void)previous, (void)line, (void)show;
  wchar_t path[MAX_PATH];
  char value[3 * MAX_PATH];
  if (GetEnvironmentVariableW(L"E2E_PROBE", path, MAX_PATH)) {
    out = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (out != INVALID_HANDLE_VALUE) {
      PutWide("line=", GetCommandLineW(), "\n");
      wchar_t cwd[32768];
      GetCurrentDirectoryW(32768, cwd);
      PutWide("cwd=", cwd, "\n");
      Walk(cwd, L"");
      CloseHandle(out);
    }
  }
  if (GetEnvironmentVariableA("E2E_HOLD", value, sizeof value)) Hold(value);
  if (GetEnvironmentVariableA("E2E_EXIT_CODE", value, sizeof value))
    return (int)strtoul(value, NULL, 10);
  return 0;
}
