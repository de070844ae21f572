// The loader's main sequence: start-up, the payload check and the phases in
// order (ConfirmInstall.h, ExtractAndHandOver.h).
#pragma once

#include "platform/Platform.h"

namespace core {

// The loader's exit codes.
enum ExitCode : int {
  kExitDone = 0,
  kExitLastResort = 1,  // a failure escaped the error scope's own handling
};

// Start-up, the Win32s check and the main sequence inside the error scope.
// Returns the process exit code.
int LoaderMain(platform::Platform& p);

// The main sequence inside the error scope: raises on failure.
void RunMainSequence(platform::Platform& p);

}  // namespace core
