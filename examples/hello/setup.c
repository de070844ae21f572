/* The sample's setup program: writes hello.txt into the folder that its
 * command line names as /DIR=<folder> (in double quotes when it holds a
 * space). The installer hands its own command line on, so
 * `HelloSetup.exe /DIR=C:\Hello` installs into C:\Hello. Without /DIR= it
 * only says so. Exit code: 0 installed (or nothing asked), 1 failed. */
#include <windows.h>
#include <string.h>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR line, int show) {
  static const char kName[] = "\\hello.txt";
  static const char kText[] = "Hello, world: installed.\r\n";
  const char *dir = strstr(line, "/DIR=");
  char path[MAX_PATH];
  char end = ' ';
  size_t n = 0;
  HANDLE file;
  DWORD written = 0;
  BOOL ok;
  (void)instance;
  (void)previous;
  (void)show;
  if (!dir) {
    MessageBoxA(NULL, "Hello 1.0 installs hello.txt into the folder given as /DIR=<folder>.",
                "Hello Setup", MB_OK | MB_ICONINFORMATION);
    return 0;
  }
  dir += 5;
  if (*dir == '"') {
    end = '"';
    ++dir;
  }
  while (dir[n] && dir[n] != end) ++n;
  if (n == 0 || n + sizeof kName > sizeof path) return 1;
  memcpy(path, dir, n);
  memcpy(path + n, kName, sizeof kName);
  file = CreateFileA(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) return 1;
  ok = WriteFile(file, kText, sizeof kText - 1, &written, NULL) && written == sizeof kText - 1;
  return CloseHandle(file) && ok ? 0 : 1;
}
