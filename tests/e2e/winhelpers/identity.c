/* Reads a file as Explorer and its Properties sheet do: the version
 * information through GetFileVersionInfoA and VerQueryValueA, the icons
 * through ExtractIconExA (the large and small ones, their sizes and the
 * colour of their middle pixel). Usage: e2e_identity FILE. The lines go to
 * the file named by E2E_RECORD (the launcher's child has no console), else
 * to standard output; string values are written in hex, as the ANSI code
 * page gives them. */
#include <windows.h>

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

/* Every line of the report is gathered here first, so that it can go whole either to the
   E2E_RECORD file or to standard output. */
static char report[16384];
static size_t used;

static void say(const char *format, ...) {
  va_list args;
  va_start(args, format);
  int n = vsnprintf(report + used, sizeof report - used, format, args);
  va_end(args);
  /* A piece that does not fit whole is not counted, so a later piece writes over it and used stays
     below the buffer's size, which leaves room for the terminating zero. */
  if (n > 0 && used + (size_t)n < sizeof report) used += (size_t)n;
}

static void describe(const char *which, HICON icon) {
  ICONINFO info;
  BITMAP bm;
  if (!icon || !GetIconInfo(icon, &info)) {
    say("%s none\n", which);
    return;
  }
  /* An icon with no colour bitmap keeps its AND and XOR masks stacked in one mask bitmap of twice
     the height, which is why the height is halved for it. */
  HBITMAP colour = info.hbmColor ? info.hbmColor : info.hbmMask;
  GetObjectA(colour, sizeof bm, &bm);
  int width = bm.bmWidth, height = info.hbmColor ? bm.bmHeight : bm.bmHeight / 2;
  BITMAPINFO bi;
  memset(&bi, 0, sizeof bi);
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = width;
  /* A negative height asks for rows from the top, so the middle pixel of a 32x32 icon is at index
     16*32+16 = 528. */
  bi.bmiHeader.biHeight = -height;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  DWORD *pixels = HeapAlloc(GetProcessHeap(), 0, (SIZE_T)width * height * 4);
  HDC dc = GetDC(NULL);
  /* This value has bits above the 24 colour bits, so an unread icon prints as ffffffff and never
     matches a real colour. */
  DWORD middle = 0xFFFFFFFF;
  if (pixels && GetDIBits(dc, colour, 0, (UINT)height, pixels, &bi, DIB_RGB_COLORS))
    middle = pixels[(height / 2) * width + width / 2] & 0xFFFFFF;
  ReleaseDC(NULL, dc);
  HeapFree(GetProcessHeap(), 0, pixels);
  say("%s %dx%d %06lx\n", which, width, height, (unsigned long)middle);
  /* GetIconInfo hands over its two bitmaps to the caller, and describe also destroys the icon it
     was given. */
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  DestroyIcon(icon);
}

static const char *const keys[] = {"ProductName",      "ProductVersion",  "FileVersion",
                                   "CompanyName",      "FileDescription", "LegalCopyright",
                                   "OriginalFilename", "InternalName",    "Comments"};

int main(int argc, char **argv) {
  if (argc != 2) return 2;
  const char *path = argv[1];
  DWORD handle = 0, size = GetFileVersionInfoSizeA(path, &handle);
  void *data = size ? HeapAlloc(GetProcessHeap(), 0, size) : NULL;
  if (data && GetFileVersionInfoA(path, 0, size, data)) {
    VS_FIXEDFILEINFO *fixed;
    UINT n;
    /* The root query gives the fixed block; each 32-bit field holds two version parts, so
       0x00010002 prints as 1.2. */
    if (VerQueryValueA(data, "\\", (void **)&fixed, &n) && n >= sizeof *fixed)
      say("fixed %u.%u.%u.%u %u.%u.%u.%u\n", HIWORD(fixed->dwFileVersionMS),
          LOWORD(fixed->dwFileVersionMS), HIWORD(fixed->dwFileVersionLS),
          LOWORD(fixed->dwFileVersionLS), HIWORD(fixed->dwProductVersionMS),
          LOWORD(fixed->dwProductVersionMS), HIWORD(fixed->dwProductVersionLS),
          LOWORD(fixed->dwProductVersionLS));
    WORD *translation;
    /* Only the first language and code page pair is used; it names the string block, as in
       040904b0. */
    if (VerQueryValueA(data, "\\VarFileInfo\\Translation", (void **)&translation, &n) && n >= 4) {
      say("translation %04x%04x\n", translation[0], translation[1]);
      for (size_t k = 0; k < sizeof keys / sizeof *keys; ++k) {
        char query[128];
        char *value;
        snprintf(query, sizeof query, "\\StringFileInfo\\%04x%04x\\%s", translation[0],
                 translation[1], keys[k]);
        if (!VerQueryValueA(data, query, (void **)&value, &n)) continue;
        say("string %s ", keys[k]);
        /* Bytes are printed in hex so that text in any code page compares exactly. */
        for (const unsigned char *c = (const unsigned char *)value; *c; ++c) say("%02x", *c);
        say("\n");
      }
    }
  } else {
    say("no version information (%lu)\n", (unsigned long)GetLastError());
  }

  /* Index -1 with no arrays returns the number of icons in the file. */
  say("icons %u\n", ExtractIconExA(path, -1, NULL, NULL, 0));
  HICON large = NULL, small = NULL;
  ExtractIconExA(path, 0, &large, &small, 1);
  describe("large", large);
  describe("small", small);

  char record[MAX_PATH];
  /* When E2E_RECORD is set, nothing goes to standard output, and an incomplete write ends with
     code 2. */
  if (GetEnvironmentVariableA("E2E_RECORD", record, sizeof record)) {
    HANDLE h =
        CreateFileA(record, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (h == INVALID_HANDLE_VALUE) return 2;
    DWORD done = 0;
    BOOL ok = WriteFile(h, report, (DWORD)used, &done, NULL);
    CloseHandle(h);
    return ok && done == used ? 0 : 2;
  }
  fputs(report, stdout);
  return 0;
}
