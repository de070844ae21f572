/* Another process of the same user between the start of an installer and
 * its own open: starts the installer suspended (the system has mapped its
 * image), renames its file away, copies another installer to its name,
 * lets it run, and waits for it.
 * Usage: swapbefore INSTALLER OTHER-INSTALLER REPORT
 * Writes "swapped" to REPORT when both steps worked, else "not swapped
 * <error>"; ends with the installer's exit code (or 3 when it did not
 * start). The renamed file is put back afterwards. */
#include <windows.h>

#include <stdio.h>
#include <string.h>

int main(int argc, char **argv) {
  if (argc != 4) return 3;
  char line[3 * MAX_PATH], moved[MAX_PATH + 8];
  snprintf(line, sizeof line, "\"%s\"", argv[1]);
  snprintf(moved, sizeof moved, "%s.away", argv[1]);
  STARTUPINFOA si;
  memset(&si, 0, sizeof si);
  si.cb = sizeof si;
  PROCESS_INFORMATION pi;
  if (!CreateProcessA(argv[1], line, NULL, NULL, FALSE, CREATE_SUSPENDED, NULL, NULL, &si, &pi))
    return 3;
  FILE *report = fopen(argv[3], "w");
  if (!report) return 3;
  if (MoveFileA(argv[1], moved) && CopyFileA(argv[2], argv[1], TRUE))
    fprintf(report, "swapped");
  else
    fprintf(report, "not swapped %lu", (unsigned long)GetLastError());
  fclose(report);
  ResumeThread(pi.hThread);
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 3;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  if (GetFileAttributesA(moved) != INVALID_FILE_ATTRIBUTES) {
    DeleteFileA(argv[1]);
    MoveFileA(moved, argv[1]);
  }
  return (int)code;
}
