// Fault sweeps over the generic setup program's whole run: every platform
// call of a run fails in turn, with several system error codes; then every
// allocation fails in turn, and every one from the n-th on. Every run is
// made by the build whose failures are thrown and by the one with the
// program's own fail-fast flow: both must do exactly the same. Each run must
// end in the command's exit code or in exit 0x53460001 with one box (or
// one event-log entry), shown after the clean-up; start the command only
// when nothing before it failed; close every handle; and leave nothing
// below the private folder but what a failed clean-up call itself left.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/Boxes.h"
#include "folder/FolderExitCodes.h"
#include "folder/SetupFolderMain.h"
#include "support/AllocFaults.h"
#include "support/FolderFixture.h"
#include "support/failfast/FailFastCore.h"

namespace {

using fake::FakePlatform;

constexpr std::uint32_t kCommandExit = 3010;

struct Scenario {
  const char* name;
  fixtures::FolderInstaller installer;
  bool damaged;             // a data block is: the run ends in that box
  bool unattended = false;  // no one can answer: the box goes to the event log
};

const std::vector<Scenario>& Scenarios() {
  static const std::vector<Scenario> all = [] {
    std::vector<Scenario> s;
    const auto files = fixtures::SoundFolder();
    s.push_back({"sound", fixtures::BuildFolderInstaller(files), false});
    s.push_back({"system command",
                 fixtures::BuildFolderInstaller(files, "msiexec /i sub\\data.bin"), false});
    auto damaged = fixtures::BuildFolderInstaller(files);
    damaged.bytes[damaged.dataAt + 40] ^= 0x5A;
    s.push_back({"damaged data", damaged, true});
    s.push_back({"unattended", fixtures::BuildFolderInstaller(files), false, true});
    return s;
  }();
  return all;
}

FakePlatform Prepared(const Scenario& s) {
  FakePlatform p;
  fixtures::InstallFolder(p, s.installer);
  p.exitCode = kCommandExit;
  if (s.unattended) p.stationFlags = 0;
  return p;
}

// Failures shown: boxes, or where no one can answer, error entries.
std::size_t Reports(const FakePlatform& p) {
  std::size_t n = p.boxes.size();
  for (const auto& e : p.events)
    if (e.type == platform::kEventlogErrorType) ++n;
  return n;
}

// Runs p with the thrown build and twin (set up the same) with the
// fail-fast one; they must make the same calls and show the same boxes.
int RunBothBuilds(FakePlatform& p, FakePlatform& twin) {
  fixtures::ScriptedView view, twinView;
  const int exitCode = folder::SetupFolderMain(p, p, view);
  const int twinCode = failfast::SetupFolderMain(twin, twin, twinView);
  EXPECT_EQ(exitCode, twinCode);
  EXPECT_EQ(p.CallNames(), twin.CallNames());
  EXPECT_EQ(p.boxes.size(), twin.boxes.size());
  for (std::size_t i = 0; i < p.boxes.size() && i < twin.boxes.size(); ++i)
    EXPECT_EQ(p.boxes[i].text, twin.boxes[i].text);
  return exitCode;
}

bool IsCleanupCall(const std::string& name) {
  return name == "DeleteFileW" || name == "RemoveDirectoryW" || name == "FindFirstFileW" ||
         name == "FindNextFileW" || name == "SetFileAttributesW" ||
         name == "GetFileInformationByHandle" || name == "SetCurrentDirectoryW" ||
         name == "CreateFileW";
}

// boxFailed: the box's own call failed, so nothing was shown.
void CheckInvariants(const FakePlatform& p, int exitCode, bool damaged, bool cleanupFailed = false,
                     bool boxFailed = false) {
  EXPECT_EQ(p.OpenHandleCount(), 0u);
  if (exitCode == static_cast<int>(kCommandExit)) {
    EXPECT_FALSE(damaged);
    EXPECT_EQ(p.started.size(), 1u);
    EXPECT_EQ(Reports(p), 0u);
  } else {
    EXPECT_EQ(exitCode, folder::kExitFolderFailed);
    EXPECT_EQ(Reports(p), boxFailed ? 0u : 1u);
  }
  if (damaged) {
    EXPECT_TRUE(p.started.empty());
  }
  // A single failure never outlasts the waits.
  EXPECT_TRUE(p.removedAtRestart.empty());
  for (const auto& e : p.events) {
    EXPECT_NE(e.id, core::kEventLeftBehind);
  }
  if (!cleanupFailed) {
    EXPECT_TRUE(fixtures::LeftInPrivateFolder(p).empty());
  }
  // The box comes after the clean-up.
  const int box = p.IndexOf("MessageBoxA");
  if (box >= 0 && p.IndexOf("CreateDirectoryW") >= 0) {
    int lastRemoval = -1;
    for (std::size_t i = 0; i < p.calls.size(); ++i)
      if (p.calls[i].name == "RemoveDirectoryW") lastRemoval = static_cast<int>(i);
    EXPECT_LT(lastRemoval, box);
  }
}

TEST(FolderFaultSweep, EveryPlatformCallFailsInTurn) {
  for (const Scenario& s : Scenarios()) {
    SCOPED_TRACE(s.name);
    FakePlatform probe = Prepared(s);
    FakePlatform probeTwin = Prepared(s);
    const int sound = RunBothBuilds(probe, probeTwin);
    ASSERT_EQ(sound, s.damaged ? folder::kExitFolderFailed : static_cast<int>(kCommandExit));
    CheckInvariants(probe, sound, s.damaged);
    const auto calls = probe.calls;
    const int startAt = probe.IndexOf("CreateProcessW");
    for (const std::uint32_t code : {platform::kErrorAccessDenied, platform::kErrorSharingViolation,
                                     platform::kErrorDiskFull}) {
      for (std::size_t k = 1; k <= calls.size(); ++k) {
        const fake::Call& call = calls[k - 1];
        SCOPED_TRACE(call.name + "(" + call.args + ") #" + std::to_string(k) + " fails with " +
                     std::to_string(code));
        FakePlatform p = Prepared(s);
        p.FailCallNumber(static_cast<int>(k), code);
        FakePlatform twin = Prepared(s);
        twin.FailCallNumber(static_cast<int>(k), code);
        const int exitCode = RunBothBuilds(p, twin);
        const bool afterStart = startAt >= 0 && static_cast<int>(k) - 1 > startAt;
        // What a failed clean-up call leaves (with a code that is not
        // waited out) stays: the loader's rule for its own clean-up.
        const bool cleanupFailed =
            (afterStart || exitCode != static_cast<int>(kCommandExit) || s.damaged) &&
            IsCleanupCall(call.name) && code == platform::kErrorDiskFull;
        CheckInvariants(p, exitCode, s.damaged, cleanupFailed,
                        call.name == "MessageBoxA" || call.name == "ReportEventA");
        if (!p.started.empty() && exitCode != static_cast<int>(kCommandExit)) {
          EXPECT_TRUE(afterStart);
        }
      }
    }
  }
}

// Pauses allocation counting inside every call of the fake, so that only
// the program's own allocations are counted and failed.
class OwnAllocationsOnly {
 public:
  explicit OwnAllocationsOnly(FakePlatform& f) {
    f.onCall = [this](bool begins) {
      if (begins) {
        if (depth_++ == 0) pause_.emplace();
      } else if (--depth_ == 0) {
        pause_.reset();
      }
    };
  }
  OwnAllocationsOnly(const OwnAllocationsOnly&) = delete;
  OwnAllocationsOnly& operator=(const OwnAllocationsOnly&) = delete;

 private:
  int depth_ = 0;
  std::optional<allocfaults::Pause> pause_;
};

TEST(FolderFaultSweep, EveryAllocationFailsInTurn) {
  const Scenario& s = Scenarios()[0];
  for (const bool failFast : {false, true}) {
    SCOPED_TRACE(failFast ? "fail-fast build" : "thrown build");
    auto run = [&](FakePlatform& p) {
      fixtures::ScriptedView view;
      return failFast ? failfast::SetupFolderMain(p, p, view) : folder::SetupFolderMain(p, p, view);
    };
    long count = 0;
    {
      FakePlatform p = Prepared(s);
      OwnAllocationsOnly own(p);
      allocfaults::Scope counting(0);
      ASSERT_EQ(run(p), static_cast<int>(kCommandExit));
      count = allocfaults::Count();
    }
    ASSERT_GT(count, 0);
    for (const bool onward : {false, true}) {
      for (long n = 1; n <= count; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + (onward ? " on" : ""));
        FakePlatform p = Prepared(s);
        int exitCode = 0;
        {
          OwnAllocationsOnly own(p);
          allocfaults::Scope failing(n, onward);
          exitCode = run(p);
        }
        p.onCall = nullptr;
        CheckInvariants(p, exitCode, false, onward);
      }
    }
  }
}

}  // namespace
