/*
 * Chooses, for each box, between a message box and an Application event-log entry.
 * SomeoneCanAnswer gates ShowBox, which hands an unanswerable box's text to ReportToEventLog;
 * LogLeftBehind writes through that same writer. Every buffer here is on the stack.
 */
#include "Boxes.h"

#include "ExitCodes.h"
#include "Texts.h"
#include "platform/SystemErrors.h"

namespace core {
inline namespace LOADER_CORE_FLOW {

bool SomeoneCanAnswer(platform::Platform& p) {
  const platform::THandle station = p.GetProcessWindowStation();
  std::uint32_t flags[3] = {};  // USEROBJECTFLAGS: fInherit, fReserved, dwFlags
  std::uint32_t needed = 0;
  std::uint32_t session = 0;
  // The && chain stops at the first failure, so the flags are read only for a real station and the
  // session only for a visible one. A visible station in session 0 still gives false.
  return station != 0 &&
         p.GetUserObjectInformationA(station, platform::kUoiFlags, flags, sizeof flags, needed) &&
         (flags[2] & platform::kWsfVisible) != 0 &&
         p.ProcessIdToSessionId(p.GetCurrentProcessId(), session) && session != 0;
}

int ShowBox(platform::Platform& p, const char* text, const char* caption, std::uint32_t style) {
  if (SomeoneCanAnswer(p)) return p.MessageBoxA(text, caption, style);
  // Only this exact style value counts as the question; any other style, even another yes/no
  // combination, is logged as an error, event 1.
  const bool question = style == platform::kMbYesNoIconQuestion;
  const char* strings[] = {text, kQuestionNotAskedText};
  // The error case passes a count of 1, so only `text` reaches the entry and the not-asked string
  // is left out.
  ReportToEventLog(p, question ? platform::kEventlogWarningType : platform::kEventlogErrorType,
                   question ? kExitDeclined : kExitFailed, question ? 2 : 1, strings);
  return 0;
}

void ReportToEventLog(platform::Platform& p, std::uint16_t type, std::uint32_t eventId,
                      std::uint16_t count, const char** strings) {
  // The source is the installer's file name, so an administrator finds the
  // product's entries; read here, on a stack buffer, as the last resort
  // may not allocate.
  char path[platform::kMaxPath];
  const char* source = kEventSourceFallback;
  const std::uint32_t n = p.GetModuleFileNameA(path, sizeof path);
  // A count equal to the buffer's size means the name was cut, so the fallback source stays; a
  // smaller count leaves room for the terminator written at path[n].
  if (n > 0 && n < sizeof path) {
    path[n] = '\0';
    source = path;
    // Leaves `source` just after the last backslash: "C:\dir\setup.exe" gives "setup.exe".
    for (std::uint32_t i = 0; i < n; ++i)
      if (path[i] == '\\') source = path + i + 1;
  }
  const platform::THandle log = p.RegisterEventSourceA(source);
  // When registration fails, nothing is reported and no error is passed on.
  if (log != 0) {
    p.ReportEventA(log, type, 0, eventId, count, strings);
    p.DeregisterEventSource(log);
  }
}

void LogLeftBehind(platform::Platform& p, const char* path) {
  const char* strings[] = {kLeftBehindText, path};
  ReportToEventLog(p, platform::kEventlogWarningType, kEventLeftBehind, 2, strings);
}

}  // namespace LOADER_CORE_FLOW
}  // namespace core
