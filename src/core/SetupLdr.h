// The loader's main sequence: start-up, the payload check and the phases in
// order (ConfirmInstall.h, ExtractAndHandOver.h).
#pragma once

#include <string>

#include "ExitCodes.h"
#include "FailureFlow.h"
#include "platform/Platform.h"

namespace core {
inline namespace LOADER_CORE_FLOW {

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

}  // namespace LOADER_CORE_FLOW
}  // namespace core
