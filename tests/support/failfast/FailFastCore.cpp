// Compiled with the core of loader_core_failfast: the fail-fast flow, and
// `core` reaches that build's namespace (core::fail_fast).
#include "FailFastCore.h"

#include <csetjmp>

#include "core/ErrorReport.h"
#include "core/Scope.h"
#include "core/SetupLdr.h"
#include "folder/FolderExitCodes.h"
#include "folder/SetupFolderMain.h"
#include "support/AllocFaults.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#if !LOADER_FAIL_FAST
#error "built with the core's fail-fast flow (loader_failure_flow)"
#endif

namespace failfast {

namespace {

std::jmp_buf* landing = nullptr;
int exitCode = 0;

// The end of the process: the frames of the run are left as they are.
[[noreturn]] void Exit(int code) {
  exitCode = code;
  std::longjmp(*landing, 1);
}

[[noreturn]] void OutOfMemory() { core::RaiseOutOfMemory(); }

// Runs main(), coming back with its exit code whether it returned or a
// failure ended the "process".
template <typename Main>
int Landed(int failedCode, Main&& main) {
  std::jmp_buf here;
  landing = &here;
  core::SetExitHook(Exit, failedCode);
  allocfaults::SetFailureHook(OutOfMemory);
#if defined(__SANITIZE_ADDRESS__)
  // What the left frames own is never released, as in a process that ends.
  __lsan_disable();
#endif
  if (setjmp(here) == 0) exitCode = main();
#if defined(__SANITIZE_ADDRESS__)
  __lsan_enable();
#endif
  allocfaults::SetFailureHook(nullptr);
  landing = nullptr;
  return exitCode;
}

}  // namespace

int LoaderMain(platform::Platform& p) {
  return Landed(core::kExitFailed, [&] { return core::LoaderMain(p); });
}

int SetupFolderMain(platform::Platform& p, platform::FolderApi& f, folder::ProgressView& view) {
  return Landed(folder::kExitFolderFailed, [&] { return folder::SetupFolderMain(p, f, view); });
}

}  // namespace failfast
