// The private folder the setup program is extracted into: new, named by the
// loader, open to the current user, SYSTEM and Administrators only. The
// program's own folder is searched first for the libraries it imports, so a
// shared temporary folder would let anyone who can write there plant one.
#pragma once

#include <string>

#include "platform/Platform.h"

namespace core {

// Names tried before giving up; each is new or refused by the system.
constexpr int kPrivateFolderAttempts = 100;

// Creates a new folder "LDQ-XXXXXXXX.tmp" (eight upper-case hex digits from
// the clock and the process id) in `parent`, a path that ends in a backslash
// or is empty, and returns its path without a trailing backslash. An
// existing name is never used: the next one is tried, up to
// kPrivateFolderAttempts in all. Its security descriptor has no owner or
// group (the system gives the creator's) and a protected DACL that grants
// FILE_ALL_ACCESS, inherited by files and folders inside, to the current
// user (from the process token), SYSTEM and Administrators. Every failure
// raises the temporary-file failure with the system's code.
std::string CreatePrivateFolder(platform::Platform& p, const std::string& parent);

}  // namespace core
