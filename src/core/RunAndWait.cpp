#include "RunAndWait.h"

#include "ErrorReport.h"

namespace core {
inline namespace LOADER_CORE_FLOW {

std::uint32_t RunAndWait(platform::Platform& p, WideString commandLine,
                         platform::THandle heldProgram) {
  platform::TStartupInfo startup{};
  startup.cb = sizeof startup;
  platform::TProcessInformation info{};
  // One try: the held file cannot change or go, so a failure stays one.
  const bool started = p.CreateProcessW(nullptr, commandLine.text.get(), false, 0, startup, info);
  const std::uint32_t startCode = started ? 0 : p.GetLastError();
  p.CloseHandle(heldProgram);  // only read: a failed close loses nothing
  if (!started) FailWithSystemCode(p, kRunFailedText, startCode);
  p.CloseHandle(info.hThread);

  return WaitForProgram(p, info.hProcess, kRunFailedText);
}

std::uint32_t WaitForProgram(platform::Platform& p, platform::THandle process,
                             std::string_view failedText) {
  // Keep the queue serviced while waiting: every message is taken off and
  // dispatched, a quit message too; only input (result 1) resumes the pump.
  for (;;) {
    platform::TMessage msg{};
    while (p.PeekMessageA(msg, 0, 0, 0, platform::kPmRemove)) {
      p.TranslateMessage(msg);
      p.DispatchMessageA(msg);
    }
    const std::uint32_t woke =
        p.MsgWaitForMultipleObjects(1, &process, false, platform::kInfinite, platform::kQsAllInput);
    if (woke == 1) continue;
    if (woke == 0) break;
    // The program may still be running: a failure, not its end. The code
    // is read before the close can change it.
    const std::uint32_t code = p.GetLastError();
    p.CloseHandle(process);
    FailWithSystemCode(p, failedText, code);
  }
  std::uint32_t exitCode = 0;
  const bool known = p.GetExitCodeProcess(process, exitCode);
  const std::uint32_t code = known ? 0 : p.GetLastError();
  p.CloseHandle(process);
  if (!known) FailWithSystemCode(p, failedText, code);
  return exitCode;
}

}  // namespace LOADER_CORE_FLOW
}  // namespace core
