// Prints the loader core's temporary folder as the real platform yields it,
// framed by brackets so that blanks and an empty result show.
#include <cstdio>

#include "core/CmnFunc2.h"
#include "platform/Win32Platform.h"

int main() {
  platform::Win32Platform win32;
  const std::string folder = core::TempDirectory(win32);
  std::printf("[%s]\n", folder.c_str());
  return 0;
}
