// Entry point of SetupLdr.exe: install the last-resort handler, run the
// loader, exit with its code.
//
// The image starts at StubEntry, not in the C runtime's start-up code, which
// stub-startup.gcc leaves out of the link (about 9 KB): the loader takes its
// command line from GetCommandLineA, uses no argv, no stdio, no floating
// point and no thread-local data of the runtime, so what the start-up code
// did that matters here is running the static constructors. That is __main:
// it registers the unwind tables that exceptions need (crtend's constructor)
// and sets up the library's emergency exception pool.
#include <windows.h>

#include <exception>

#include "core/ErrorReport.h"
#include "core/Exceptions.h"
#include "core/SetupLdr.h"
#include "platform/Win32Platform.h"

extern "C" void __main();  // libmingw32: runs the constructor list once

namespace {

platform::Win32Platform* running = nullptr;

// Reached only when a failure escapes every handler (or a destructor throws):
// one box, exit code 1.
[[noreturn]] void LastResort() {
  if (running) core::ShowLastResortBox(*running, core::kExceptionKind, core::kUnhandledFailureText);
  ::ExitProcess(core::kExitLastResort);
}

}  // namespace

// The library's default terminate handler, replaced: ours shows the
// last-resort box, and the verbose one would drag the demangler (and a
// printf) into the image.
namespace __gnu_cxx {
void __verbose_terminate_handler() { LastResort(); }
}  // namespace __gnu_cxx

// Windows enters with a stack aligned to 4 bytes only (32-bit); the compiler
// may assume 16.
extern "C" __attribute__((force_align_arg_pointer, noreturn)) void StubEntry() {
  __main();
  platform::Win32Platform win32;
  running = &win32;
  ::ExitProcess(static_cast<UINT>(core::LoaderMain(win32)));
}
