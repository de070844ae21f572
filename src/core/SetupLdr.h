// The loader's main sequence: start-up, the payload check and the phases in
// order (ConfirmInstall.h, ExtractAndHandOver.h).
#pragma once

#include <string>

#include "platform/Platform.h"

namespace core {

// The loader's own exit codes. When the setup program ran, the loader exits
// with the program's exit code instead.
enum ExitCode : int {
  // Also the event ids of their entries where no one can answer (ShowBox).
  kExitFailed = 1,    // every failure box, the Win32s refusal, the last-resort box
  kExitDeclined = 2,  // the start-up question was not answered Yes, or not asked
};

// The installer's own path for every ANSI call: as GetModuleFileNameA gives
// it when the ANSI code page holds the path exactly, else its short form
// (CmnFunc2.h), for a path longer than 259 characters too. Raises the own
// file's failure when the path cannot be read, and the own folder's name
// failure when it has no short form that the code page holds.
std::string OwnPath(platform::Platform& p);

// Start-up, the Win32s check and the main sequence inside the error scope.
// Returns the process exit code.
int LoaderMain(platform::Platform& p);

// The main sequence inside the error scope: the setup program's exit code,
// or kExitDeclined. Raises on failure.
int RunMainSequence(platform::Platform& p);

}  // namespace core
