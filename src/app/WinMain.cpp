// Entry point of SetupLdr.exe: install the last-resort handler, run the
// loader, exit with its code.
#include <windows.h>

#include <exception>

#include "core/ErrorReport.h"
#include "core/SetupLdr.h"
#include "platform/Win32Platform.h"

namespace {

platform::Win32Platform* running = nullptr;

// Reached only when a failure escapes every handler (or a destructor throws):
// one box, exit code 1.
[[noreturn]] void LastResort() {
  if (running) core::ShowLastResortBox(*running, "Exception", "Unhandled failure");
  ::ExitProcess(1);
}

}  // namespace

// The library's default terminate handler, replaced: ours shows the
// last-resort box, and the verbose one would drag the demangler (and a
// printf) into the image.
namespace __gnu_cxx {
void __verbose_terminate_handler() { LastResort(); }
}  // namespace __gnu_cxx

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  platform::Win32Platform win32;
  running = &win32;
  ::ExitProcess(static_cast<UINT>(core::LoaderMain(win32)));
}
