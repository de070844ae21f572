// Common functions: the command tail and its parameters, switches, path
// operations, environment variables and the temporary folder.
//
// The text rules work on any text handed in; the thin wrappers read the
// process command line, the module path, the environment and the file system
// through the platform on every call. Nothing is cached, and nothing raises
// but an allocation that cannot be met: the out-of-memory failure (where
// failures are thrown, the library's std::bad_alloc, which every handler
// takes as that failure).
#pragma once

#include <cstdint>
#include <string>

#include "FailureFlow.h"
#include "platform/Platform.h"

namespace core::inline LOADER_CORE_FLOW {

// ---- Command line ----------------------------------------------------------

constexpr std::int32_t MaxParamLength = 4096;

// The text after the loader's own name and the spaces that follow it, copied
// unchanged. A null command line counts as empty.
std::string CommandTailOf(const char* commandLine);

// The next parameter at pos; pos is left at the byte that stopped it (a
// separator or the end of text, not consumed; or the first byte not copied
// when the parameter reached MaxParamLength). The empty parameter marks the
// end of the list. A quoted run that starts below the bound is copied whole,
// so only then can a parameter be longer than MaxParamLength.
std::string TakeParam(const char*& pos);

// The splitting rules over a given tail: the number of parameters, and the
// parameter at index 1 and up (empty past the end and for a negative index).
std::int32_t CountParamsIn(const char* tail);
std::string ParamIn(const char* tail, std::int32_t index);

// Equality with the ASCII letters a to z folded to A to Z, no other byte.
bool SameTextIgnoringAsciiCase(const std::string& a, const std::string& b);

std::string CommandTail(platform::Platform& p);
std::int32_t CountParams(platform::Platform& p);
// Index 0: the running program's full path (GetModuleFileNameA, 260);
// empty when the call fails or fills the whole buffer (the path was cut).
std::string ParamAt(platform::Platform& p, std::int32_t index);
// True when a whole parameter equals "/" + name, ASCII case folded.
bool HasSwitch(platform::Platform& p, const std::string& name);

// ---- Paths, environment and the temporary folder ---------------------------

std::string WithBackslash(const std::string& path);
std::string WithoutBackslash(const std::string& path);
// Trims bytes <= 0x20 from both ends; quotes the rest when it holds a space
// and is not already quoted at both ends.
std::string QuoteIfSpaced(const std::string& text);

// The variable's value; empty when it is missing or empty.
std::string ReadEnvVar(platform::Platform& p, const std::string& name);
// GetFileAttributesA with critical-error dialogs off for the one query.
std::uint32_t PathAttributes(platform::Platform& p, const std::string& path);
bool IsDirectory(platform::Platform& p, const std::string& path);
// Empty when the platform does not fill the 260-character buffer.
std::string WindowsDir(platform::Platform& p);
// TMP, then TEMP, then the Windows directory, as a full path with a trailing
// backslash; empty when the expansion fails or does not fit 260 characters.
std::string TempDirectory(platform::Platform& p);

}  // namespace core
