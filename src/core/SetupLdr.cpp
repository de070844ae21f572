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

namespace core {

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

}  // namespace

void RunMainSequence(platform::Platform& p) {
  const std::string ownPath = ParamAt(p, 0);
  ByteFile own = ByteFileOpen(p, ownPath);
  TPayloadTable table;
  HeaderOwner header;
  bool goOn = false;
  WithCleanup(
      [&] {
        table = ReadAndCheckPayload(own);
        goOn = ConfirmInstall(p, own, header.record);
      },
      [&] { ByteFileClose(own); });
  if (!goOn) return;
  ExtractAndHandOver(p, ownPath, table);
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
          return kExitDone;
        }
        // The error scope: its failure is shown in the one box.
        return Handled(
            [&] {
              RunMainSequence(p);
              return kExitDone;
            },
            [&](const Exception& failure) {
              ShowErrorBox(p, failure.Message());
              return kExitDone;
            });
      },
      // What escapes the error scope, its box included.
      [&](const Exception& failure) {
        ShowLastResortBox(p, failure.KindName(), failure.Message().c_str());
        return kExitLastResort;
      });
}

}  // namespace core
