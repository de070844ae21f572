// sfxtool: builds, inspects, verifies and extracts installers.
#include <string>
#include <vector>

#include "CommandLine.h"
#include "core/Exceptions.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

int main(int argc, char** argv) {
#ifdef _WIN32
  // Header strings are shown as UTF-8, so the console must read them so;
  // the console's own code page is given back at the end.
  const UINT consoleCodePage = ::GetConsoleOutputCP();
  ::SetConsoleOutputCP(CP_UTF8);
#endif
  core::PrepareOutOfMemory();
  sfxtool::ToolPlatform platform;
  const sfxtool::Console console = sfxtool::StandardConsole();
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const int code = sfxtool::RunTool(platform, args, console);
#ifdef _WIN32
  if (consoleCodePage != 0) ::SetConsoleOutputCP(consoleCodePage);
#endif
  return code;
}
