// Files that another program holds for a moment (a virus scanner): the
// installer's own open, the program's open before its start and the
// clean-up wait them out within their bounds, then end as they would have
// without waiting; only what is still held then is left to the restart. Every
// case runs in both builds of the core (failures thrown, and fail-fast as
// the stub is built), which must make the same calls.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/SetupLdr.h"
#include "core/Texts.h"
#include "support/Fixtures.h"
#include "support/failfast/FailFastCore.h"

namespace {

using fake::FakePlatform;

constexpr int kForever = 100000;  // more failures in a row than any bound allows
constexpr std::uint32_t kSharing = platform::kErrorSharingViolation;
constexpr std::uint32_t kDenied = platform::kErrorAccessDenied;
constexpr std::uint32_t kNotEmpty = platform::kErrorDirNotEmpty;

std::vector<std::string> Sleeps(int count, const char* ms) {
  return std::vector<std::string>(static_cast<std::size_t>(count), ms);
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const std::vector<std::string> kPause = {"1500"};

const std::string kRunFailed = std::string(core::kRunFailedText) + ".\r\n\r\nErreur ";

// What is left when the run ends; what is left to the next restart.
enum class Left { Nothing, FileAndFolder, Folder };

struct Case {
  const char* name;
  std::function<void(FakePlatform&)> setup;
  int exitCode;
  std::string box;                  // the error box's text, empty for none
  std::vector<std::string> sleeps;  // every Sleep, in order
  Left left = Left::Nothing;        // what stays
  Left atRestart = left;            // what is asked to go at the restart
  int restartAsks = -1;             // MoveFileExA calls; -1: one for each path asked
};

// The program's path: the file the loader made new.
std::string ProgramPath(const FakePlatform& p) {
  for (const auto& args : p.ArgsOf("CreateFileA"))
    if (args.size() > 16 && args.compare(args.size() - 16, 16, ",40000080,1,1,80") == 0)
      return args.substr(0, args.size() - 16);
  return "(none)";
}

FakePlatform Prepared(const Case& c, bool damaged) {
  FakePlatform p;
  auto spec = fixtures::SoundSpec();
  if (damaged) spec.table.ProgramAdler = 0x12345678;
  fixtures::Install(p, authoring::BuildInstaller(spec));
  p.exitCode = 42;
  c.setup(p);
  return p;
}

std::vector<std::string> Rendered(const FakePlatform& p) {
  std::vector<std::string> out;
  for (const auto& call : p.calls) out.push_back(call.name + "(" + call.args + ")");
  return out;
}

void Check(const Case& c, bool damaged = false) {
  SCOPED_TRACE(c.name);
  FakePlatform p = Prepared(c, damaged);
  FakePlatform twin = Prepared(c, damaged);
  EXPECT_EQ(core::LoaderMain(p), c.exitCode);
  EXPECT_EQ(failfast::LoaderMain(twin), c.exitCode);
  EXPECT_EQ(Rendered(twin), Rendered(p)) << "the build without exceptions";

  std::vector<std::string> boxes;
  for (const auto& b : p.boxes) boxes.push_back(b.text);
  EXPECT_EQ(boxes, c.box.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.box});
  EXPECT_EQ(p.ArgsOf("Sleep"), c.sleeps);
  EXPECT_EQ(p.OpenHandleCount(), 0u);

  ASSERT_LE(p.createdFolders.size(), 1u);
  const std::string folder = p.createdFolders.empty() ? "" : p.createdFolders[0];
  const std::string file = ProgramPath(p);
  auto paths = [&](Left l) {
    if (l == Left::FileAndFolder) return std::vector<std::string>{file, folder};
    if (l == Left::Folder) return std::vector<std::string>{folder};
    return std::vector<std::string>{};
  };
  EXPECT_EQ(p.removedAtRestart, paths(c.atRestart));
  EXPECT_EQ(p.CountCalls("MoveFileExA"),
            c.restartAsks >= 0 ? c.restartAsks : static_cast<int>(paths(c.atRestart).size()));
  EXPECT_EQ(p.TemporaryFilesLeft(), c.left == Left::FileAndFolder ? std::vector<std::string>{file}
                                                                  : std::vector<std::string>{});
  EXPECT_EQ(p.TemporaryFoldersLeft(), c.left == Left::Nothing ? std::vector<std::string>{}
                                                              : std::vector<std::string>{folder});
  // The clean-up, waits included, comes before the box.
  const int box = p.IndexOf("MessageBoxA");
  if (box >= 0) {
    EXPECT_LT(p.IndexOf("RemoveDirectoryA"), box);
    int lastSleep = -1;
    for (std::size_t i = 0; i < p.calls.size(); ++i)
      if (p.calls[i].name == "Sleep") lastSleep = static_cast<int>(i);
    EXPECT_LT(lastSleep, box);
  }
}

TEST(HeldFiles, TheInstallersOwnOpenWaitsAboutTwoSeconds) {
  const Case cases[] = {
      {"held three times, then free",
       [](FakePlatform& p) { p.FailRun("CreateFileA", 1, 3, kSharing); }, 42, "",
       Sleeps(3, "250") + kPause},
      {"access denied once", [](FakePlatform& p) { p.FailRun("CreateFileA", 1, 1, kDenied); }, 42,
       "", Sleeps(1, "250") + kPause},
      // Nine tries over 2 s, then the box it would have shown at once.
      {"held throughout", [](FakePlatform& p) { p.lockedPaths.insert(p.moduleFileName); },
       core::kExitFailed, "I/O error 32.", Sleeps(8, "250")},
      {"missing: not waited for",
       [](FakePlatform& p) { p.files.erase(p.moduleFileName); },
       core::kExitFailed,
       "File not found.",
       {}},
  };
  for (const Case& c : cases) Check(c);
}

TEST(HeldFiles, TheProgramsOpenBeforeTheStartWaitsAboutThreeSeconds) {
  // The fourth open: the installer, the folder, the new file, then this one.
  const Case cases[] = {
      {"held three times, then started",
       [](FakePlatform& p) { p.FailRun("CreateFileA", 4, 3, kSharing); }, 42, "",
       Sleeps(3, "250") + kPause},
      {"held throughout", [](FakePlatform& p) { p.FailRun("CreateFileA", 4, kForever, kSharing); },
       core::kExitFailed,
       kRunFailed +
           "32: The process cannot access the file because it is being used by another process.",
       Sleeps(12, "250")},
      {"not found: not waited for",
       [](FakePlatform& p) { p.FailRun("CreateFileA", 4, 1, platform::kErrorFileNotFound); },
       core::kExitFailed,
       kRunFailed + "2: The system cannot find the file specified.",
       {}},
  };
  for (const Case& c : cases) Check(c);
}

TEST(HeldFiles, TheStartIsTriedOnce) {
  // Held by the loader, the file cannot change or go until the start has
  // returned: a failure, "not found" included, is not waited for.
  const Case cases[] = {
      {"not found",
       [](FakePlatform& p) { p.FailRun("CreateProcessW", 1, 1, platform::kErrorFileNotFound); },
       core::kExitFailed,
       kRunFailed + "2: The system cannot find the file specified.",
       {}},
      {"sharing violation",
       [](FakePlatform& p) { p.FailRun("CreateProcessW", 1, 1, kSharing); },
       core::kExitFailed,
       kRunFailed +
           "32: The process cannot access the file because it is being used by another process.",
       {}},
      {"not a program",
       [](FakePlatform& p) {
         p.FailRun("CreateProcessW", 1, kForever, platform::kErrorBadExeFormat);
       },
       core::kExitFailed,
       kRunFailed + "193: %1 is not a valid Win32 application.",
       {}},
  };
  for (const Case& c : cases) Check(c);
}

TEST(HeldFiles, TheCleanUpWaitsTenSecondsInAllThenLeavesTheRestToTheNextRestart) {
  const Case cases[] = {
      {"file held five times", [](FakePlatform& p) { p.FailRun("DeleteFileA", 1, 5, kSharing); },
       42, "", kPause + Sleeps(5, "100")},
      // A file deleted while held stays until it is closed: its folder is
      // not empty till then.
      {"folder not empty three times",
       [](FakePlatform& p) { p.FailRun("RemoveDirectoryA", 1, 3, kNotEmpty); }, 42, "",
       kPause + Sleeps(3, "100")},
      {"file held throughout: both at the restart, the folder not waited for",
       [](FakePlatform& p) { p.FailRun("DeleteFileA", 1, kForever, kDenied); }, 42, "",
       kPause + Sleeps(100, "100"), Left::FileAndFolder},
      // One bound for both: 6 s on the file leave 4 s for the folder.
      {"file held 6 s, folder throughout",
       [](FakePlatform& p) {
         p.FailRun("DeleteFileA", 1, 60, kSharing);
         p.FailRun("RemoveDirectoryA", 1, kForever, kNotEmpty);
       },
       42, "", kPause + Sleeps(100, "100"), Left::Folder},
      // Only the codes waited for, once the waits have run out.
      {"file refused for another reason: not waited for, nor left to the restart",
       [](FakePlatform& p) { p.FailRun("DeleteFileA", 1, 1, platform::kErrorWriteProtect); }, 42,
       "", kPause, Left::FileAndFolder, Left::Nothing},
      {"folder not found: not waited for, nor left to the restart",
       [](FakePlatform& p) { p.FailRun("RemoveDirectoryA", 1, 1, platform::kErrorFileNotFound); },
       42, "", kPause, Left::Folder, Left::Nothing},
      {"the restart cannot be asked for the file: nor is it for the folder",
       [](FakePlatform& p) {
         p.FailRun("DeleteFileA", 1, kForever, kSharing);
         p.FailRun("MoveFileExA", 1, 1, kDenied);
       },
       42, "", kPause + Sleeps(100, "100"), Left::FileAndFolder, Left::Nothing, 1},
  };
  for (const Case& c : cases) Check(c);
}

TEST(HeldFiles, OnlyTheLoadersOwnPathsAreLeftToTheRestart) {
  // The file is asked for while its folder is held; the folder, once let
  // go to be removed, only after it was opened again and found the same.
  struct Probe {
    const char* name;
    bool swapped;  // another folder is at the name when it is opened again
    bool reopenFails;
  } const probes[] = {{"the same folder", false, false},
                      {"another folder at its name", true, false},
                      {"not opened again", false, true}};
  for (const Probe& probe : probes) {
    SCOPED_TRACE(probe.name);
    FakePlatform p;
    fixtures::Install(p, authoring::BuildInstaller(fixtures::SoundSpec()));
    p.FailRun("RemoveDirectoryA", 1, kForever, kSharing);
    if (probe.reopenFails) p.FailNth("CreateFileA", 5, platform::kErrorFileNotFound);
    bool heldAtAsk = false;
    p.onCall = [&](bool begins) {
      if (begins || p.calls.empty()) return;  // the call is recorded by then
      const std::string& name = p.calls.back().name;
      if (name == "RemoveDirectoryA" && probe.swapped) p.fileIds.erase(p.createdFolders[0]);
      if (name == "MoveFileExA") heldAtAsk = p.IsOpen(p.createdFolders[0]);
    };
    EXPECT_EQ(core::LoaderMain(p), 0);
    const std::string folder = p.createdFolders.at(0);
    const bool asked = !probe.swapped && !probe.reopenFails;
    EXPECT_EQ(p.removedAtRestart,
              asked ? std::vector<std::string>{folder} : std::vector<std::string>{});
    EXPECT_EQ(heldAtAsk, asked);
    EXPECT_EQ(p.OpenHandleCount(), 0u);
  }
  // The file held throughout: asked for with its folder, which is held.
  FakePlatform p;
  fixtures::Install(p, authoring::BuildInstaller(fixtures::SoundSpec()));
  p.FailRun("DeleteFileA", 1, kForever, kSharing);
  std::vector<bool> held;
  p.onCall = [&](bool begins) {
    if (!begins && p.calls.back().name == "MoveFileExA")
      held.push_back(p.IsOpen(p.createdFolders[0]));
  };
  EXPECT_EQ(core::LoaderMain(p), 0);
  EXPECT_EQ(held, (std::vector<bool>{true, true}));
  EXPECT_EQ(p.removedAtRestart, (std::vector<std::string>{ProgramPath(p), p.createdFolders[0]}));
}

TEST(HeldFiles, ElevatedWhatStaysIsLeftAndLoggedNeverNamedToTheRestart) {
  // Once the loader has ended, the user can rename its folder away and put
  // anything at that path: the restart would delete there with the
  // system's rights.
  const Case cases[] = {
      {"file held throughout",
       [](FakePlatform& p) {
         p.elevated = true;
         p.FailRun("DeleteFileA", 1, kForever, kDenied);
       },
       42, "", kPause + Sleeps(100, "100"), Left::FileAndFolder, Left::Nothing, 0},
      {"folder held throughout",
       [](FakePlatform& p) {
         p.elevated = true;
         p.FailRun("RemoveDirectoryA", 1, kForever, kSharing);
       },
       42, "", kPause + Sleeps(100, "100"), Left::Folder, Left::Nothing, 0},
  };
  for (const Case& c : cases) {
    Check(c);
    FakePlatform p = Prepared(c, false);
    core::LoaderMain(p);
    ASSERT_EQ(p.events.size(), 1u) << c.name;
    EXPECT_EQ(p.events[0].type, platform::kEventlogWarningType);
    EXPECT_EQ(p.events[0].id, 3u);
    EXPECT_EQ(p.events[0].strings,
              (std::vector<std::string>{core::kLeftBehindText, p.createdFolders.at(0)}));
  }
}

TEST(HeldFiles, AFailedRunCleansUpTheSameWayAndKeepsItsExitCode) {
  // The program's checksum is wrong: the damaged-files box, after the wait.
  Check({"file held five times", [](FakePlatform& p) { p.FailRun("DeleteFileA", 1, 5, kSharing); },
         core::kExitFailed, std::string(core::kDamagedFilesText), Sleeps(5, "100")},
        true);
  Check(
      {"file held throughout",
       [](FakePlatform& p) { p.FailRun("DeleteFileA", 1, kForever, kSharing); }, core::kExitFailed,
       std::string(core::kDamagedFilesText), Sleeps(100, "100"), Left::FileAndFolder},
      true);
}

}  // namespace
