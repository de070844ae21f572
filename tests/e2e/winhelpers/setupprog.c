/* A stand-in setup program: records what it was started with and ends with
 * a chosen exit code.
 *   E2E_RECORD       file to write: the command line exactly as received
 *                    (GetCommandLineA), a zero byte, the program's own path
 *                    (GetModuleFileNameA), a zero byte
 *   E2E_WIDE_RECORD  file to write: the command line as received in wide text
 *                    (GetCommandLineW) as UTF-8, a zero byte, the same
 *                    through the ANSI call (GetCommandLineA), a zero byte,
 *                    the system's own ANSI form of the wide line
 *                    (WideCharToMultiByte, CP_ACP, no flags), a zero byte
 *   E2E_EXIT_CODE    decimal exit code, default 0
 *   E2E_SELF_COPY    file to write: a copy of the program's own file
 *   E2E_SECURITY     file to write: the security descriptor (owner and DACL,
 *                    as SDDL) of the program's own folder, a zero byte, the
 *                    same of the folder above it, a zero byte, the process
 *                    user's SID, a zero byte
 *   E2E_POST_PARENT  when set: post WM_USER, then WM_QUIT, to the main thread
 *                    of the process that started this one
 *   E2E_EXCLUSIVE    "<path>|<file>": open <path> for reading,
 *                    sharing nothing, and write "exclusive=<code>" to <file>
 *                    (0: it opened)
 *   E2E_HOLD_SELF    "<holdshared.exe>|<ms>": start that helper on the
 *                    program's own file and wait until it holds it (it
 *                    then holds it <ms> after this program ends)
 *   E2E_PATHS        file to write: the program's own path in its long form
 *                    (GetModuleFileNameW, GetLongPathNameW) as UTF-8, a zero
 *                    byte, then what opening the installer that the hand-over
 *                    line names (the parameter after "/SL", through
 *                    CreateFileA) gave: "size=<bytes>" or "error=<code>", a
 *                    zero byte
 *   E2E_INSTALLER_ACCESS  file to write: what this program can do with the
 *                    installer that the hand-over line names:
 *                    "rename=<code> write=<code> read=<code> shared=<code>",
 *                    0 where it worked (a rename is undone at once), else
 *                    the error: renaming it, opening it for writing (sharing
 *                    everything), for reading sharing reading only, and for
 *                    reading sharing reading and writing
 *   E2E_SLEEP_MS     then sleep this long
 *   E2E_MARKER       file written last, just before the exit:
 *                    "posted=<n> ended=<FILETIME>\n", n the number of messages
 *                    the parent's thread accepted (-1 when none was posted),
 *                    the time as 100 ns units since 1601 (UTC) */
#include <windows.h>
#include <sddl.h>
#include <tlhelp32.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void Put(HANDLE h, const char *bytes, DWORD count) {
  DWORD done;
  WriteFile(h, bytes, count, &done, NULL);
}

static DWORD ParentId(void) {
  const DWORD self = GetCurrentProcessId();
  DWORD parent = 0;
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return 0;
  PROCESSENTRY32 entry;
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32First(snap, &entry); more; more = Process32Next(snap, &entry)) {
    if (entry.th32ProcessID == self) {
      parent = entry.th32ParentProcessID;
      break;
    }
  }
  CloseHandle(snap);
  return parent;
}

/* The first thread listed for the process: its main thread. */
static DWORD MainThreadOf(DWORD process) {
  DWORD thread = 0;
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snap == INVALID_HANDLE_VALUE) return 0;
  THREADENTRY32 entry;
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snap, &entry); more; more = Thread32Next(snap, &entry)) {
    if (entry.th32OwnerProcessID == process) {
      thread = entry.th32ThreadID;
      break;
    }
  }
  CloseHandle(snap);
  return thread;
}

/* Posts WM_USER and WM_QUIT to the parent's main thread; returns how many
 * were accepted. The parent's queue exists once it pumps, which it does
 * right after starting this program: retry for a while until it takes the
 * first one. */
static int PostToParent(void) {
  const DWORD thread = MainThreadOf(ParentId());
  if (!thread) return 0;
  int posted = 0;
  for (int tries = 0; tries < 60 && !posted; ++tries) {
    if (PostThreadMessageA(thread, WM_USER, 1, 2))
      posted = 1;
    else
      Sleep(50);
  }
  if (posted && PostThreadMessageA(thread, WM_QUIT, 0, 0)) ++posted;
  return posted;
}

/* The SDDL of a file's owner and DACL, with its zero byte; "?" when it cannot
 * be read. */
static void PutSecurity(HANDLE h, const char *path) {
  static BYTE sd[8192];
  DWORD needed = 0;
  char *text = NULL;
  const SECURITY_INFORMATION what = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  if (GetFileSecurityA(path, what, sd, sizeof sd, &needed) &&
      ConvertSecurityDescriptorToStringSecurityDescriptorA(sd, SDDL_REVISION_1, what, &text,
                                                           NULL)) {
    Put(h, text, (DWORD)strlen(text) + 1);
    LocalFree(text);
  } else {
    Put(h, "?", 2);
  }
}

static void RecordSecurity(const char *record, const char *own) {
  char folder[MAX_PATH + 1], parent[MAX_PATH + 1];
  strcpy(folder, own);
  char *cut = strrchr(folder, '\\');
  if (cut) *cut = 0;
  strcpy(parent, folder);
  cut = strrchr(parent, '\\');
  if (cut) *cut = 0;
  HANDLE h =
      CreateFileA(record, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  if (h == INVALID_HANDLE_VALUE) return;
  PutSecurity(h, folder);
  PutSecurity(h, parent);
  HANDLE token;
  static BYTE user[256];
  DWORD n = 0;
  char *sid = NULL;
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    if (GetTokenInformation(token, TokenUser, user, sizeof user, &n) &&
        ConvertSidToStringSidA(((TOKEN_USER *)user)->User.Sid, &sid)) {
      Put(h, sid, (DWORD)strlen(sid));
      LocalFree(sid);
    }
    CloseHandle(token);
  }
  Put(h, "", 1);
  CloseHandle(h);
}

/* Starts the holding helper on the program's own file, and returns once it
 * holds it (or failed to). */
static void HoldSelf(char *spec, const char *own) {
  char *bar = strchr(spec, '|');
  if (!bar) return;
  *bar = '\0';
  char event[64];
  snprintf(event, sizeof event, "e2e-held-%lu", (unsigned long)GetCurrentProcessId());
  HANDLE held = CreateEventA(NULL, TRUE, FALSE, event);
  char line[3 * MAX_PATH];
  snprintf(line, sizeof line, "\"%s\" \"%s\" %s %s", spec, own, bar + 1, event);
  STARTUPINFOA si;
  memset(&si, 0, sizeof si);
  si.cb = sizeof si;
  PROCESS_INFORMATION pi;
  if (held && CreateProcessA(NULL, line, NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi)) {
    /* Long enough for a start under emulation. */
    WaitForSingleObject(held, 120000);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
  if (held) CloseHandle(held);
}

/* The parameter after " /SL " of the command line, its quotes taken off. */
static void HandedOverPath(char *out, size_t size) {
  out[0] = 0;
  const char *at = strstr(GetCommandLineA(), " /SL ");
  if (!at) return;
  at += 5;
  const char end = *at == '"' ? '"' : ' ';
  if (*at == '"') ++at;
  size_t n = 0;
  while (at[n] && at[n] != end && n + 1 < size) ++n;
  memcpy(out, at, n);
  out[n] = 0;
}

static DWORD TriedOpen(const char *path, DWORD access, DWORD share) {
  HANDLE f = CreateFileA(path, access, share, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
  if (f == INVALID_HANDLE_VALUE) return GetLastError();
  CloseHandle(f);
  return 0;
}

static void RecordInstallerAccess(const char *record) {
  char installer[MAX_PATH + 1], moved[MAX_PATH + 8];
  HandedOverPath(installer, sizeof installer);
  snprintf(moved, sizeof moved, "%s.moved", installer);
  DWORD renamed = 0;
  if (MoveFileA(installer, moved))
    MoveFileA(moved, installer);
  else
    renamed = GetLastError();
  const DWORD all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  const DWORD write = TriedOpen(installer, GENERIC_WRITE, all);
  const DWORD read = TriedOpen(installer, GENERIC_READ, FILE_SHARE_READ);
  const DWORD shared = TriedOpen(installer, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
  HANDLE h =
      CreateFileA(record, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  if (h == INVALID_HANDLE_VALUE) return;
  char text[128];
  const int n = snprintf(text, sizeof text, "rename=%lu write=%lu read=%lu shared=%lu",
                         (unsigned long)renamed, (unsigned long)write, (unsigned long)read,
                         (unsigned long)shared);
  Put(h, text, (DWORD)n);
  CloseHandle(h);
}

static void RecordPaths(const char *record) {
  static WCHAR own[32768], full[32768];
  static char text[4 * 32768];
  HANDLE h =
      CreateFileA(record, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  if (h == INVALID_HANDLE_VALUE) return;
  const DWORD n = GetModuleFileNameW(NULL, own, 32768);
  own[n < 32768 ? n : 0] = 0;
  if (!GetLongPathNameW(own, full, 32768)) lstrcpyW(full, own);
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, full, -1, text, sizeof text, NULL, NULL);
  Put(h, text, bytes > 0 ? (DWORD)bytes : 0);
  char installer[MAX_PATH + 1];
  HandedOverPath(installer, sizeof installer);
  HANDLE f = CreateFileA(installer, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
  const int length = f == INVALID_HANDLE_VALUE
                         ? snprintf(text, 64, "error=%lu", (unsigned long)GetLastError())
                         : snprintf(text, 64, "size=%lu", (unsigned long)GetFileSize(f, NULL));
  if (f != INVALID_HANDLE_VALUE) CloseHandle(f);
  Put(h, text, (DWORD)length + 1);
  CloseHandle(h);
}

/* Wide text in a code page, with its zero; nothing when it cannot be made. */
static void PutConverted(HANDLE h, UINT codePage, const WCHAR *text) {
  const int n = WideCharToMultiByte(codePage, 0, text, -1, NULL, 0, NULL, NULL);
  char *bytes = n > 0 ? (char *)malloc((size_t)n) : NULL;
  if (bytes && WideCharToMultiByte(codePage, 0, text, -1, bytes, n, NULL, NULL) == n)
    Put(h, bytes, (DWORD)n);
  else
    Put(h, "", 1);
  free(bytes);
}

static void RecordWide(const char *record) {
  HANDLE h =
      CreateFileA(record, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  if (h == INVALID_HANDLE_VALUE) return;
  PutConverted(h, CP_UTF8, GetCommandLineW());
  const char *ansi = GetCommandLineA();
  Put(h, ansi, (DWORD)strlen(ansi) + 1);
  PutConverted(h, CP_ACP, GetCommandLineW());
  CloseHandle(h);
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
  char own[MAX_PATH + 1];
  own[GetModuleFileNameA(NULL, own, MAX_PATH)] = 0;
  if (GetEnvironmentVariableA("E2E_RECORD", value, sizeof value)) {
    HANDLE h =
        CreateFileA(value, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (h != INVALID_HANDLE_VALUE) {
      const char *line = GetCommandLineA();
      Put(h, line, (DWORD)strlen(line) + 1);
      Put(h, own, (DWORD)strlen(own) + 1);
      CloseHandle(h);
    }
  }
  if (GetEnvironmentVariableA("E2E_WIDE_RECORD", value, sizeof value)) RecordWide(value);
  if (GetEnvironmentVariableA("E2E_SELF_COPY", value, sizeof value)) CopyFileA(own, value, FALSE);
  if (GetEnvironmentVariableA("E2E_PATHS", value, sizeof value)) RecordPaths(value);
  if (GetEnvironmentVariableA("E2E_SECURITY", value, sizeof value)) RecordSecurity(value, own);
  if (GetEnvironmentVariableA("E2E_INSTALLER_ACCESS", value, sizeof value))
    RecordInstallerAccess(value);
  if (GetEnvironmentVariableA("E2E_EXCLUSIVE", value, sizeof value)) {
    char *bar = strchr(value, '|');
    if (bar) {
      *bar = '\0';
      HANDLE f =
          CreateFileA(value, GENERIC_READ, 0, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
      const DWORD error = f == INVALID_HANDLE_VALUE ? GetLastError() : 0;
      if (f != INVALID_HANDLE_VALUE) CloseHandle(f);
      HANDLE h =
          CreateFileA(bar + 1, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
      if (h != INVALID_HANDLE_VALUE) {
        char text[32];
        const int n = snprintf(text, sizeof text, "exclusive=%lu", (unsigned long)error);
        Put(h, text, (DWORD)n);
        CloseHandle(h);
      }
    }
  }
  if (GetEnvironmentVariableA("E2E_HOLD_SELF", value, sizeof value)) HoldSelf(value, own);
  int posted = -1;
  if (GetEnvironmentVariableA("E2E_POST_PARENT", value, sizeof value)) posted = PostToParent();
  if (GetEnvironmentVariableA("E2E_SLEEP_MS", value, sizeof value))
    Sleep((DWORD)strtoul(value, NULL, 10));
  if (GetEnvironmentVariableA("E2E_MARKER", value, sizeof value)) {
    HANDLE h =
        CreateFileA(value, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (h != INVALID_HANDLE_VALUE) {
      FILETIME now;
      GetSystemTimeAsFileTime(&now);
      char text[96];
      const unsigned long long ticks =
          ((unsigned long long)now.dwHighDateTime << 32) | now.dwLowDateTime;
      const int n = snprintf(text, sizeof text, "posted=%d ended=%llu\n", posted, ticks);
      Put(h, text, (DWORD)n);
      CloseHandle(h);
    }
  }
  ExitProcess(code);
}
