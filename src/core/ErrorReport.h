// The error policy: which failure the loader raises, with which text, and
// how a failure is shown (through ShowBox, Boxes.h). The mechanism that carries a failure to its
// handler is Scope.h's.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Exceptions.h"
#include "FailureFlow.h"
#include "Scope.h"
#include "Texts.h"
#include "platform/Platform.h"

namespace core {
inline namespace LOADER_CORE_FLOW {

// The damaged-files failure.
[[noreturn]] void FailCorrupted();
// A failure with the loader's own text and nothing more.
[[noreturn]] void FailWithText(const char* text);

// Runs body; a zlib data error inside it is the damaged-files failure.
template <typename Body>
void DataErrorIsDamage(Body&& body) {
  WhenFailing(body, [](const Exception& failure) {
    if (failure.IsDataError()) FailCorrupted();
  });
}

// Raises the single out-of-memory failure: what every allocation that
// cannot be met does. Allocates nothing.
[[noreturn]] void RaiseOutOfMemory();

// The I/O failure of a code, with the text chosen for it (IoErrorText), and
// the text alone.
EInOutError IoFailure(std::int32_t ioCode);
std::string IoErrorText(std::int32_t ioCode);

// The failure of an inflate result that is neither success, a data error
// nor a memory error.
EZlibInternalError ZlibInternalFailure(int code);

// Raises Exception("<message>.\r\n\r\nErreur <code>: <system text>") with the
// last system error code, read before anything else can change it.
[[noreturn]] void FailWithSystemError(platform::Platform& p, std::string_view message);
// The same with a code read earlier, for a failure whose clean-up runs
// between the call that failed and the raise.
[[noreturn]] void FailWithSystemCode(platform::Platform& p, std::string_view message,
                                     std::uint32_t code);

// The system's text for an error code, with trailing blanks, control bytes
// and periods removed; empty when the lookup fails.
std::string SystemErrorText(platform::Platform& p, std::uint32_t code);

// The one error box: caption "Erreur", a period added when the last byte is
// above '.'.
void ShowErrorBox(platform::Platform& p, const std::string& message);

// The last-resort report for a failure that escaped the outermost handler:
// caption "Application Error". Allocates nothing.
void ShowLastResortBox(platform::Platform& p, const char* kind, const char* message);

// FormatMessageA flags: from the system, with insert marks left as they are
// so the lookup never reads an argument that was not passed.
constexpr std::uint32_t kSystemTextFlags = 0x3200;

}  // namespace LOADER_CORE_FLOW
}  // namespace core
