// Entry point of SetupLdr.exe: run the loader, exit with its code.
//
// The image starts at StubEntry, not in the C runtime's start-up code, which
// stub-startup.gcc leaves out of the link (about 9 KB): the loader takes its
// command line from GetCommandLineW, uses no argv, no stdio, no floating
// point, no thread-local data and no static constructors, so nothing of
// what the start-up code did is needed. The stub is built without C++
// exceptions: a failure ends the process from inside the core, through the
// exit set here (src/core/Scope.h).
#include <windows.h>

#include "core/Scope.h"
#include "core/SetupLdr.h"
#include "platform/Win32Platform.h"

namespace {

[[noreturn]] void Exit(int exitCode) { ::ExitProcess(static_cast<UINT>(exitCode)); }

}  // namespace

// Windows enters with a stack aligned to 4 bytes only (32-bit); the compiler
// may assume 16.
extern "C" __attribute__((force_align_arg_pointer, noreturn)) void StubEntry() {
  core::SetExitHook(Exit, core::kExitFailed);
  platform::Win32Platform win32;
  Exit(core::LoaderMain(win32));
}
