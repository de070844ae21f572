// The loader's main sequence: start-up, the payload check and the phases in
// order (ConfirmInstall.h, ExtractAndHandOver.h).
#pragma once

#include "FailureFlow.h"
#include "platform/Platform.h"

namespace core::inline LOADER_CORE_FLOW {

// The loader's own exit codes. When the setup program ran, the loader exits
// with the program's exit code instead.
enum ExitCode : int {
  kExitFailed = 1,    // every failure box, the Win32s refusal, the last-resort box
  kExitDeclined = 2,  // the start-up question was not answered Yes
};

// Start-up, the Win32s check and the main sequence inside the error scope.
// Returns the process exit code.
int LoaderMain(platform::Platform& p);

// The main sequence inside the error scope: the setup program's exit code,
// or kExitDeclined. Raises on failure.
int RunMainSequence(platform::Platform& p);

}  // namespace core
