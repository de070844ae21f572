#include "SetupLdr.h"

#include <new>

#include "CmnFunc2.h"
#include "ConfirmInstall.h"
#include "ErrorReport.h"
#include "Exceptions.h"
#include "ExtractAndHandOver.h"
#include "PayloadCheck.h"
#include "Scope.h"
#include "SetupEnt.h"
#include "platform/SystemErrors.h"

namespace core::inline LOADER_CORE_FLOW {

namespace {

// The header record keeps its strings for the rest of the run; the run is
// the rest of the process, so releasing them at its end changes nothing
// outside, and lets many runs share one test process.
struct HeaderOwner {
  THeaderRecord record;
  ~HeaderOwner() {
    for (auto& s : record.Strings) FreeCountedString(s);
  }
};

// GetModuleFileNameA failed, or filled the whole buffer: the path is cut
// and would name another file. The own-file failure, with the call's code
// (a cut path leaves none on older systems).
[[noreturn]] void FailOwnPath(platform::Platform& p) {
  const std::uint32_t code = p.GetLastError();
  Raise(IoFailure(
      static_cast<std::int32_t>(code != 0 ? code : platform::kErrorInsufficientBuffer)));
}

}  // namespace

int RunMainSequence(platform::Platform& p) {
  const std::string ownPath = ParamAt(p, 0);
  if (ownPath.empty()) FailOwnPath(p);
  // One open for the whole run, write sharing denied: what is extracted is
  // what was checked, with no window to swap the file while the question is
  // up. ExtractAndHandOver closes it before the program starts.
  ByteFile own = ByteFileOpenDenyWrite(p, ownPath);
  TPayloadTable table;
  HeaderOwner header;
  int exitCode = kExitDeclined;
  WithCleanup(
      [&] {
        table = ReadAndCheckPayload(own);
        if (ConfirmInstall(p, own, header.record))
          exitCode = static_cast<int>(ExtractAndHandOver(p, own, ownPath, table));
      },
      [&] {
        if (own.handle != platform::kInvalidHandle) ByteFileClose(own);
      });
  return exitCode;
}

int LoaderMain(platform::Platform& p) {
  // Before anything can load a library, the message box included.
  p.RestrictLibrarySearch();
  return Handled<true>(
      [&]() -> int {
        std::uint32_t platformId = 0;
        {
          std::uint32_t reported = 0;
          if (p.GetVersionExA(reported)) platformId = reported;
        }
        PrepareOutOfMemory();
        if (platformId == 0) {
          p.MessageBoxA(kWin32sText, kErrorCaption, platform::kMbIconStop);
          return kExitFailed;
        }
        // The error scope: its failure is shown in the one box.
        return Handled([&] { return RunMainSequence(p); },
                       [&](const Exception& failure) -> int {
                         ShowErrorBox(p, failure.Message());
                         return kExitFailed;
                       });
      },
      // What escapes the error scope, its box included.
      [&](const Exception& failure) -> int {
        ShowLastResortBox(p, failure.KindName(), failure.Message().c_str());
        return kExitFailed;
      });
}

}  // namespace core
