/* Starts one program with an exact command line and waits for it.
 *
 * `wine prog.exe ARGS` rebuilds the child's command line from its argv, so
 * tabs, quotes and trailing blanks cannot be passed that way. This launcher
 * hands CreateProcessA the bytes of a file, unchanged:
 *   E2E_CMDLINE_FILE  the command line: every byte of the file
 *   E2E_APPLICATION   optional lpApplicationName
 *   E2E_ENV_FILE      optional: lines "NAME=VALUE" set, "-NAME" unsets, before
 *                     the start (the child inherits the environment)
 *   E2E_TIMEOUT_MS    optional wait limit, default 60000
 *   E2E_STATION       optional: a new window station of that name, with a
 *                     desktop "Default" in it, where the child starts (as a
 *                     service's programs do); prints "station=<UOI_FLAGS>"
 *   E2E_UTF8          optional: both files are UTF-8, passed on through the
 *                     wide calls (CreateProcessW, SetEnvironmentVariableW), so
 *                     that paths outside the ANSI code page arrive whole
 * Prints "pid=<id>" once started, and "exit=<code>" and "ended=<FILETIME>"
 * (the child's exit time as the system recorded it, 100 ns units since 1601,
 * UTC) when the child ended; "error=<code>" (exit 2) when it could not start,
 * "timeout" (exit 3) when it was ended by force. */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void Say(const char *text) {
  DWORD done;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, (DWORD)strlen(text), &done, NULL);
}

/* The whole file, zero-terminated; NULL when it cannot be read. */
static char *ReadWhole(const char *path) {
  HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
  if (h == INVALID_HANDLE_VALUE) return NULL;
  DWORD size = GetFileSize(h, NULL), done = 0;
  char *text = size == INVALID_FILE_SIZE ? NULL : (char *)malloc((size_t)size + 1);
  if (text && (!ReadFile(h, text, size, &done, NULL) || done != size)) {
    free(text);
    text = NULL;
  }
  CloseHandle(h);
  if (text) text[size] = 0;
  return text;
}

static int utf8 = 0;

/* UTF-8 text as UTF-16, allocated. */
static WCHAR *Wide(const char *text) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, NULL, 0);
  WCHAR *wide = (WCHAR *)malloc(sizeof(WCHAR) * (size_t)(n > 0 ? n : 1));
  if (wide && !MultiByteToWideChar(CP_UTF8, 0, text, -1, wide, n)) wide[0] = 0;
  return wide;
}

static BOOL SetVariable(const char *name, const char *value) {
  if (!utf8) return SetEnvironmentVariableA(name, value);
  WCHAR *wideName = Wide(name), *wideValue = value ? Wide(value) : NULL;
  const BOOL ok = SetEnvironmentVariableW(wideName, wideValue);
  free(wideName);
  free(wideValue);
  return ok;
}

static int ApplyEnvironment(char *lines) {
  char *line = lines;
  while (*line) {
    char *end = strchr(line, '\n');
    if (end) *end = 0;
    if (line[0] == '-') {
      SetVariable(line + 1, NULL);
    } else if (line[0]) {
      char *eq = strchr(line, '=');
      if (!eq) return 0;
      *eq = 0;
      if (!SetVariable(line, eq + 1)) return 0;
    }
    if (!end) break;
    line = end + 1;
  }
  return 1;
}

/* Makes window station `name` and its desktop "Default", without making
 * them the launcher's own; writes "<name>\Default" for lpDesktop. */
static int MakeStation(const char *name, char *desktop, size_t size) {
  HWINSTA own = GetProcessWindowStation();
  HWINSTA station = CreateWindowStationA(name, 0, WINSTA_ALL_ACCESS, NULL);
  if (!station || !SetProcessWindowStation(station)) return 0;
  HDESK made = CreateDesktopA("Default", NULL, NULL, 0, GENERIC_ALL, NULL);
  SetProcessWindowStation(own);
  USEROBJECTFLAGS flags;
  memset(&flags, 0, sizeof flags);
  if (!made || !GetUserObjectInformationA(station, UOI_FLAGS, &flags, sizeof flags, NULL)) return 0;
  char said[64];
  snprintf(said, sizeof said, "station=%lu\n", (unsigned long)flags.dwFlags);
  Say(said);
  snprintf(desktop, size, "%s\\Default", name);
  /* Both stay open until the launcher ends, so the child finds them. */
  return 1;
}

int main(void) {
  char buffer[64];
  char value[MAX_PATH];
  utf8 = GetEnvironmentVariableA("E2E_UTF8", buffer, sizeof buffer) != 0;
  if (!GetEnvironmentVariableA("E2E_CMDLINE_FILE", value, sizeof value)) {
    Say("error=no E2E_CMDLINE_FILE\n");
    return 2;
  }
  char *commandLine = ReadWhole(value);
  if (!commandLine) {
    Say("error=cannot read the command line file\n");
    return 2;
  }
  if (GetEnvironmentVariableA("E2E_ENV_FILE", value, sizeof value)) {
    char *lines = ReadWhole(value);
    if (!lines || !ApplyEnvironment(lines)) {
      Say("error=bad environment file\n");
      return 2;
    }
    free(lines);
  }
  char application[MAX_PATH];
  const char *app = NULL;
  if (GetEnvironmentVariableA("E2E_APPLICATION", application, sizeof application))
    app = application;
  DWORD timeout = 60000;
  if (GetEnvironmentVariableA("E2E_TIMEOUT_MS", value, sizeof value))
    timeout = (DWORD)strtoul(value, NULL, 10);

  STARTUPINFOA startup;
  PROCESS_INFORMATION info;
  memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  char desktop[MAX_PATH + 16];
  if (GetEnvironmentVariableA("E2E_STATION", value, sizeof value)) {
    if (!MakeStation(value, desktop, sizeof desktop)) {
      snprintf(buffer, sizeof buffer, "error=station %lu\n", (unsigned long)GetLastError());
      Say(buffer);
      return 2;
    }
    startup.lpDesktop = desktop;
  }
  BOOL started;
  if (utf8) {
    STARTUPINFOW wideStartup;
    memset(&wideStartup, 0, sizeof wideStartup);
    wideStartup.cb = sizeof wideStartup;
    WCHAR *wideApp = app ? Wide(app) : NULL, *wideLine = Wide(commandLine);
    started =
        CreateProcessW(wideApp, wideLine, NULL, NULL, FALSE, 0, NULL, NULL, &wideStartup, &info);
    free(wideApp);
    free(wideLine);
  } else {
    started = CreateProcessA(app, commandLine, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &info);
  }
  if (!started) {
    snprintf(buffer, sizeof buffer, "error=%lu\n", (unsigned long)GetLastError());
    Say(buffer);
    return 2;
  }
  snprintf(buffer, sizeof buffer, "pid=%lu\n", (unsigned long)info.dwProcessId);
  Say(buffer);
  if (WaitForSingleObject(info.hProcess, timeout) != WAIT_OBJECT_0) {
    TerminateProcess(info.hProcess, 255);
    Say("timeout\n");
    return 3;
  }
  DWORD code = 0;
  GetExitCodeProcess(info.hProcess, &code);
  snprintf(buffer, sizeof buffer, "exit=%lu\n", (unsigned long)code);
  Say(buffer);
  FILETIME created, ended, kernel, user;
  if (GetProcessTimes(info.hProcess, &created, &ended, &kernel, &user)) {
    snprintf(buffer, sizeof buffer, "ended=%llu\n",
             ((unsigned long long)ended.dwHighDateTime << 32) | ended.dwLowDateTime);
    Say(buffer);
  }
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  free(commandLine);
  return 0;
}
