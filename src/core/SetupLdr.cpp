#include "SetupLdr.h"

#include <new>

#include "Boxes.h"
#include "CmnFunc2.h"
#include "ConfirmInstall.h"
#include "ErrorReport.h"
#include "Exceptions.h"
#include "ExtractAndHandOver.h"
#include "PayloadCheck.h"
#include "Scope.h"
#include "SetupEnt.h"
#include "Waits.h"
#include "WidePaths.h"
#include "platform/SystemErrors.h"

namespace core {
inline namespace LOADER_CORE_FLOW {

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
  Raise(
      IoFailure(static_cast<std::int32_t>(code != 0 ? code : platform::kErrorInsufficientBuffer)));
}

// The installer itself, which a virus scanner may hold for a moment.
ByteFile OpenOwnFile(platform::Platform& p, const std::string& path) {
  std::uint32_t waitedMs = 0;
  for (;;) {
    ByteFile own = ByteFileTryOpenDenyWrite(p, path);
    if (own.handle != platform::kInvalidHandle) return own;
    if (!WaitToRetry(p, kOwnFileRetry, waitedMs))
      Raise(IoFailure(static_cast<std::int32_t>(p.GetLastError())));
  }
}

// The file at the own path may not be the one the system started: it can
// be renamed away while the program runs, and another put in its place
// before this open. Nothing is read from it unless it is the image's own.
void CheckOwnImage(platform::Platform& p, const ByteFile& own) {
  bool same = true;
  if (!p.IsOwnImageFile(own.handle, same))
    Raise(IoFailure(static_cast<std::int32_t>(p.GetLastError())));
  if (!same) FailCorrupted();
}

}  // namespace

std::string OwnPath(platform::Platform& p) {
  WideText wide;
  const std::uint32_t n = p.GetModuleFileNameW(wide.text(), kMaxWideText);
  if (n == 0 || n >= kMaxWideText) FailOwnPath(p);
  wide.text()[n] = 0;
  char ansi[platform::kMaxPath];
  if (ExactAnsiForm(p, wide.text(), ansi)) {
    std::string path = ModulePath(p);
    if (path.empty()) FailOwnPath(p);
    return path;
  }
  std::string path = ShortAnsiPath(p, wide, kOwnFolderNameText);
  if (path.empty()) FailWithText(kOwnFolderNameText);
  return path;
}

int RunMainSequence(platform::Platform& p) {
  const std::string ownPath = OwnPath(p);
  // One open for the whole run, write sharing denied: what is extracted is
  // what was checked, with no window to swap the file while the question is
  // up, and while the setup program runs nobody can rename, replace or
  // write the installer that it reads its setup data from.
  ByteFile own = OpenOwnFile(p, ownPath);
  TPayloadTable table;
  HeaderOwner header;
  int exitCode = kExitDeclined;
  WithCleanup(
      [&] {
        // A signed file's regions end at the table (the payload check tests
        // the program stream's; the header block's is known when it is read).
        TPayloadEnd end;
        CheckOwnImage(p, own);
        table = ReadAndCheckPayload(own, &end);
        if (ConfirmInstall(p, own, header.record, RegionEnd(end)))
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
          ShowBox(p, kWin32sText, kErrorCaption, platform::kMbIconStop);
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

}  // namespace LOADER_CORE_FLOW
}  // namespace core
