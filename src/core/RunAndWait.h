// Starting the setup program and waiting for it.
#pragma once

#include <string>

#include "platform/Platform.h"

namespace core {

// Starts a process with `commandLine` (the program named by its first
// parameter, no application name, no inherited handles, the loader's
// environment and current folder) and returns when it has ended, keeping the
// thread's message queue serviced meanwhile: every message is taken off and
// dispatched before each wait, a quit message too. A start that fails
// raises the run-failed failure with the start's system code; no handle is
// left open on any way out.
void RunAndWait(platform::Platform& p, std::string commandLine);

}  // namespace core
