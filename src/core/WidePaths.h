// Paths that the ANSI code page cannot hold. Windows holds paths as wide
// text; its ANSI calls give a character that the code page lacks as '?' or
// as a look-alike ("best fit": another path, which may exist). Where the
// ANSI form is not exactly the path, the loader uses the path's short form
// (8.3 names, ASCII where the volume makes them): for its own path
// (SetupLdr.cpp) and for TMP and TEMP (TempVariable, CmnFunc2.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "FailureFlow.h"
#include "platform/Platform.h"

namespace core {
inline namespace LOADER_CORE_FLOW {

// A wide path, a variable's value included, at its longest, and the room
// kept in front of it for the prefix that lets the wide calls take it.
constexpr std::uint32_t kMaxWideText = 32768;
constexpr std::uint32_t kLongPrefixRoom = 8;

struct WideText {
  std::unique_ptr<char16_t[]> storage{new char16_t[kLongPrefixRoom + kMaxWideText]};
  char16_t* text() { return storage.get() + kLongPrefixRoom; }
};

// True when the ANSI code page holds `wide` exactly (no best fit, no default
// character) within kMaxPath bytes; `ansi` then holds it. Where the code
// page takes no such test (UTF-8), true unless `wide` holds a lone
// surrogate: UTF-8 writes every other character.
bool ExactAnsiForm(platform::Platform& p, const char16_t* wide, char (&ansi)[platform::kMaxPath]);

// The short form of wide.text() (GetShortPathNameW; paths of kMaxPath
// characters and more behind the \\?\ prefix, written in front of the text)
// as ANSI text; empty when the system has none (no such file or folder).
// Raises FailWithText(unusableText) when the form it gives is still not
// exact in ANSI (the volume makes no short names) or does not fit kMaxPath.
std::string ShortAnsiPath(platform::Platform& p, WideText& wide, const char* unusableText);

}  // namespace LOADER_CORE_FLOW
}  // namespace core
