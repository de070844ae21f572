// SetupFolder.exe's entry point: the Win32 backends under the generic setup
// program's run (folder/SetupFolderMain.h).
//
// Built as the stub is: no C runtime start-up, no C++ exceptions (a failure
// runs the cleanups registered on its way out, then the one box: core/
// Scope.h).
#include <windows.h>

#include "ProgressWindow.h"
#include "core/Scope.h"
#include "folder/FolderExitCodes.h"
#include "folder/SetupFolderMain.h"
#include "platform/Win32FolderApi.h"
#include "platform/Win32Platform.h"

namespace {

[[noreturn]] void Exit(int exitCode) { ::ExitProcess(static_cast<UINT>(exitCode)); }

}  // namespace

extern "C" __attribute__((force_align_arg_pointer, noreturn)) void FolderEntry() {
  core::SetExitHook(Exit, folder::kExitFolderFailed);
  platform::Win32Platform win32;
  platform::Win32FolderApi folders;
  setupfolder::ProgressWindow window;
  Exit(folder::SetupFolderMain(win32, folders, window));
}
