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

// Defining the handler here keeps the library's verbose handler, and the
// demangler it drags in, out of the image.
namespace __cxxabiv1 {
std::terminate_handler __terminate_handler = LastResort;
}

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  platform::Win32Platform win32;
  running = &win32;
  ::ExitProcess(static_cast<UINT>(core::LoaderMain(win32)));
}
