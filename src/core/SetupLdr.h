// The loader's main sequence and its phases.
#pragma once

#include <string>

#include "ByteFile.h"
#include "Struct.h"
#include "Texts.h"
#include "platform/Platform.h"

namespace core {

// Start-up, the Win32s check and the main sequence inside the error scope.
// Returns the process exit code: 0, or 1 when a failure escaped the error
// scope's own handling.
int LoaderMain(platform::Platform& p);

// The main sequence inside the error scope: raises on failure.
void RunMainSequence(platform::Platform& p);

// Reads the setup header at the own file's position into header and asks
// whether to go on. False: the user declined.
bool ConfirmInstall(platform::Platform& p, ByteFile& own, THeaderRecord& header);

// Inflates the setup program to a temporary file, runs it and deletes it.
void ExtractAndHandOver(platform::Platform& p, const std::string& ownPath,
                        const TPayloadTable& table);

// Starts the program with its quoted path, a space and params, and returns
// when it has ended, keeping the thread's message queue serviced meanwhile.
void RunAndWait(platform::Platform& p, const std::string& programPath,
                const std::string& params);

}  // namespace core
