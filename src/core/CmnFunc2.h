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
#include <memory>
#include <string>
#include <string_view>

#include "FailureFlow.h"
#include "platform/Platform.h"

namespace core {
inline namespace LOADER_CORE_FLOW {

// ---- Command line ----------------------------------------------------------
//
// The command line is wide text (UTF-16), as Windows holds it: the tail
// reaches the setup program with every character the user typed. The rules
// class UTF-16 units as they would bytes: 0 ends the text, 0x01 to 0x20
// separate, 0x22 quotes, and every other unit (surrogates included) is a
// parameter character, so a surrogate pair is never split but at the bound.

// UTF-16 units.
constexpr std::int32_t MaxParamLength = 4096;

// Wide text of a known length, zero-terminated. (Only what the loader needs
// of a string, which keeps the stub small.)
struct WideString {
  explicit WideString(std::size_t length = 0) : text(new char16_t[length + 1]()), size(length) {}
  std::u16string_view View() const { return {text.get(), size}; }
  std::unique_ptr<char16_t[]> text;
  std::size_t size;
};

// The text after the loader's own name and the spaces that follow it: the
// rest of `commandLine` itself, unchanged. A null command line counts as
// empty.
const char16_t* CommandTailOf(const char16_t* commandLine);

// The next parameter at pos; pos is left at the unit that stopped it (a
// separator or the end of text, not consumed; or the first unit not copied
// when the parameter reached MaxParamLength). The empty parameter marks the
// end of the list. A quoted run that starts below the bound is copied whole,
// so only then can a parameter be longer than MaxParamLength.
WideString TakeParam(const char16_t*& pos);

// The splitting rules over a given tail: the number of parameters, and the
// parameter at index 1 and up (empty past the end, for 0 and for a negative
// index).
std::int32_t CountParamsIn(const char16_t* tail);
WideString ParamIn(const char16_t* tail, std::int32_t index);

// The tail of the process command line (GetCommandLineW), read again on
// every call; it lives as long as the platform's command line.
const char16_t* CommandTail(platform::Platform& p);
std::int32_t CountParams(platform::Platform& p);
WideString ParamAt(platform::Platform& p, std::int32_t index);
// The running program's full path in ANSI (GetModuleFileNameA, 260): the
// command line's parameter 0 in the form the loader's file calls take;
// empty when the call fails or fills the whole buffer (the path was cut).
std::string ModulePath(platform::Platform& p);
// True when a whole parameter equals "/" + name, the ASCII letters a to z
// folded to A to Z and no other character; name's bytes stand for the
// characters U+0001 to U+00FF.
bool HasSwitch(platform::Platform& p, const char* name);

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
// A variable whose ANSI form is not the same path is taken in its short
// form (TempVariable, below); one that has no usable short form raises the
// temporary folder's name failure rather than fall back to another folder.
// The value of TMP or TEMP for the ANSI calls: as ReadEnvVar reads it when
// its ANSI form is exact (or the wide read finds nothing), else its short
// form; empty when that names nothing. Raises the temporary folder's name
// failure when the value names something whose short form is not usable.
std::string TempVariable(platform::Platform& p, const char* name, const char16_t* wideName);

std::string TempDirectory(platform::Platform& p);

}  // namespace LOADER_CORE_FLOW
}  // namespace core
