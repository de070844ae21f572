#include "RunAndWait.h"

#include "ErrorReport.h"

namespace core {

void RunAndWait(platform::Platform& p, std::string commandLine) {
  platform::TStartupInfo startup{};
  startup.cb = sizeof startup;
  platform::TProcessInformation info{};
  if (!p.CreateProcessA(nullptr, commandLine.data(), false, 0, startup, info))
    FailWithSystemError(p, kRunFailedText);
  p.CloseHandle(info.hThread);

  // Keep the queue serviced while waiting: every message is taken off and
  // dispatched, a quit message too; only input (result 1) resumes the pump.
  for (;;) {
    platform::TMessage msg{};
    while (p.PeekMessageA(msg, 0, 0, 0, platform::kPmRemove)) {
      p.TranslateMessage(msg);
      p.DispatchMessageA(msg);
    }
    if (p.MsgWaitForMultipleObjects(1, &info.hProcess, false, platform::kInfinite,
                                    platform::kQsAllInput) != 1)
      break;
  }
  p.CloseHandle(info.hProcess);
}

}  // namespace core
