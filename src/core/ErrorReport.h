// The error policy: which failure the loader raises, with which text, and
// how a failure is shown. The mechanism that carries a failure to its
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

namespace core::inline LOADER_CORE_FLOW {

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

// Whether anyone can answer a box: the process's window station is
// visible, and the process runs outside session 0 (the services' session:
// since Windows 10 1803 nobody can see its interactive station, which still
// calls itself visible). A query that fails counts as no one: on a desktop
// it does not fail, and a box that nobody sees blocks the run for ever.
bool SomeoneCanAnswer(platform::Platform& p);

// The one way to a box, which every box of the loader takes. Where someone
// can answer it, MessageBoxA with no owner and its answer. Where no one can,
// an entry in the Application event log instead, under the installer's file
// name, and 0, the answer of a box that could not be shown: for the
// question (MB_YESNO), a warning, event 2, holding the question and that it
// was not asked; for anything else, an error, event 1, holding the text.
// Allocates nothing; a failure to write the entry changes nothing.
int ShowBox(platform::Platform& p, const char* text, const char* caption, std::uint32_t style);

// The one error box: caption "Erreur", a period added when the last byte is
// above '.'.
void ShowErrorBox(platform::Platform& p, const std::string& message);

// The last-resort report for a failure that escaped the outermost handler:
// caption "Application Error". Allocates nothing.
void ShowLastResortBox(platform::Platform& p, const char* kind, const char* message);

// FormatMessageA flags: from the system, with insert marks left as they are
// so the lookup never reads an argument that was not passed.
constexpr std::uint32_t kSystemTextFlags = 0x3200;

}  // namespace core
