// Starting the setup program and waiting for it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "CmnFunc2.h"
#include "FailureFlow.h"
#include "platform/Platform.h"

namespace core {
inline namespace LOADER_CORE_FLOW {

// Starts a process with the wide `commandLine` (the program named by its
// first parameter, no application name, no inherited handles, the loader's
// environment and current folder), closes `heldProgram` (the program's file,
// held open until the start has returned) however the start went, waits
// until the process has ended, keeping the thread's message queue serviced
// meanwhile (every message is taken off and dispatched before each wait, a
// quit message too), and returns its exit code. A start that fails, a wait
// that fails (any result but the process's end and input) and an exit code
// that cannot be read raise the run-failed failure with the system's code;
// the start is not tried again. No handle is left open on any way out.
std::uint32_t RunAndWait(platform::Platform& p, WideString commandLine,
                         platform::THandle heldProgram);

// The wait of RunAndWait, for any process started: until `process` has
// ended, keeping the thread's message queue serviced as RunAndWait says;
// closes `process` on every way out and returns its exit code. A wait that
// fails and an exit code that cannot be read raise `failedText` with the
// system's code.
std::uint32_t WaitForProgram(platform::Platform& p, platform::THandle process,
                             std::string_view failedText);

}  // namespace LOADER_CORE_FLOW
}  // namespace core
