// Starting the setup program and waiting for it.
#pragma once

#include <cstdint>
#include <string>

#include "CmnFunc2.h"
#include "FailureFlow.h"
#include "platform/Platform.h"

namespace core::inline LOADER_CORE_FLOW {

// Starts a process with the wide `commandLine` (the program named by its
// first parameter, no application name, no inherited handles, the loader's
// environment and current folder), waits until it has ended, keeping the
// thread's message queue serviced meanwhile (every message is taken off and
// dispatched before each wait, a quit message too), and returns its exit
// code. A start that fails with a sharing violation, access denied or file
// not found is tried again as kStartRetry says. A start that still fails, a
// wait that fails (any result but the process's end and input) and an exit
// code that cannot be read raise the run-failed failure with the system's
// code; no handle is left open on any way out.
std::uint32_t RunAndWait(platform::Platform& p, WideString commandLine);

}  // namespace core
