// Every box of the loader, the start-up question included, goes through
// ShowBox: a message box where someone can answer it, an entry in the
// Application event log where no one can (a service's window station,
// session 0).
#pragma once

#include <cstdint>

#include "FailureFlow.h"
#include "platform/Platform.h"

namespace core {
inline namespace LOADER_CORE_FLOW {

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

// An entry in the Application event log, as ShowBox writes one: under this
// program's file name (kEventSourceFallback when it cannot be read), of
// `type` (kEventlogErrorType, kEventlogWarningType), with `count` strings.
// Allocates nothing; a failure to write it changes nothing.
void ReportToEventLog(platform::Platform& p, std::uint16_t type, std::uint32_t eventId,
                      std::uint16_t count, const char** strings);

// The event id of LogLeftBehind's entries.
constexpr std::uint32_t kEventLeftBehind = 3;

// A warning, event kEventLeftBehind: what an elevated run could not remove
// stays at `path`, left for an administrator rather than named to the
// restart-time delete. Allocates nothing; a failure to write it changes
// nothing.
void LogLeftBehind(platform::Platform& p, const char* path);

}  // namespace LOADER_CORE_FLOW
}  // namespace core
