// Reports the loader core's temporary folder as the real platform yields it:
// the bytes go to the file named by E2E_RECORD (the launcher's child has no
// console to print to), or to standard output framed by brackets.
#include <windows.h>

#include <cstdio>

#include "core/CmnFunc2.h"
#include "platform/Win32Platform.h"

int main() {
  platform::Win32Platform win32;
  const std::string folder = core::TempDirectory(win32);
  char record[MAX_PATH];
  if (GetEnvironmentVariableA("E2E_RECORD", record, sizeof record)) {
    HANDLE h = CreateFileA(record, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) return 2;
    DWORD done = 0;
    const BOOL ok = WriteFile(h, folder.data(), static_cast<DWORD>(folder.size()), &done, nullptr);
    CloseHandle(h);
    return ok && done == folder.size() ? 0 : 2;
  }
  std::printf("[%s]\n", folder.c_str());
  return 0;
}
