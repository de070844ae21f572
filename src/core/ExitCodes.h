// The loader's own exit codes. When the setup program ran, the loader exits
// with the program's exit code instead.
#pragma once

#include "FailureFlow.h"

namespace core {
inline namespace LOADER_CORE_FLOW {

enum ExitCode : int {
  // Also the event ids of their entries where no one can answer (ShowBox).
  kExitFailed = 1,    // every failure box, the Win32s refusal, the last-resort box
  kExitDeclined = 2,  // the start-up question was not answered Yes, or not asked
};

}  // namespace LOADER_CORE_FLOW
}  // namespace core
