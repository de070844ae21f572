// Files that another program holds for a moment (a virus scanner): the
// installer's own open, the program's start and the clean-up wait them out
// within their bounds, then end as they would have without waiting. Every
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

// What is left when the run ends.
enum class Left { Nothing, FileAndFolder, Folder };

struct Case {
  const char* name;
  std::function<void(FakePlatform&)> setup;
  int exitCode;
  std::string box;                  // the error box's text, empty for none
  std::vector<std::string> sleeps;  // every Sleep, in order
  Left left = Left::Nothing;        // what stays, and is left to the next restart
  bool restartRefused = false;      // ... unless that cannot be asked for
};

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
  const std::string file = folder + "\\LDQ1.tmp";
  std::vector<std::string> left;
  if (c.left == Left::FileAndFolder) left = {file, folder};
  if (c.left == Left::Folder) left = {folder};
  EXPECT_EQ(p.removedAtRestart, c.restartRefused ? std::vector<std::string>{} : left);
  EXPECT_EQ(p.CountCalls("MoveFileExA"), static_cast<int>(left.size()));
  EXPECT_EQ(p.TemporaryFilesLeft(),
            c.left == Left::FileAndFolder ? std::vector<std::string>{file}
                                          : std::vector<std::string>{});
  EXPECT_EQ(p.TemporaryFoldersLeft(),
            c.left == Left::Nothing ? std::vector<std::string>{} : std::vector<std::string>{folder});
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
      {"missing: not waited for", [](FakePlatform& p) { p.files.erase(p.moduleFileName); },
       core::kExitFailed, "File not found.", {}},
  };
  for (const Case& c : cases) Check(c);
}

TEST(HeldFiles, TheProgramsStartWaitsAboutThreeSeconds) {
  // Wine says "file not found" for a file held open for writing.
  const Case cases[] = {
      {"not found four times, then started",
       [](FakePlatform& p) { p.FailRun("CreateProcessW", 1, 4, platform::kErrorFileNotFound); },
       42, "", Sleeps(4, "250") + kPause},
      {"sharing violation throughout",
       [](FakePlatform& p) { p.FailRun("CreateProcessW", 1, kForever, kSharing); },
       core::kExitFailed,
       kRunFailed +
           "32: The process cannot access the file because it is being used by another process.",
       Sleeps(12, "250")},
      {"not a program: not waited for",
       [](FakePlatform& p) {
         p.FailRun("CreateProcessW", 1, kForever, platform::kErrorBadExeFormat);
       },
       core::kExitFailed, kRunFailed + "193: %1 is not a valid Win32 application.", {}},
  };
  for (const Case& c : cases) Check(c);
}

TEST(HeldFiles, TheCleanUpWaitsTenSecondsInAllThenLeavesTheRestToTheNextRestart) {
  const Case cases[] = {
      {"file held five times",
       [](FakePlatform& p) { p.FailRun("DeleteFileA", 1, 5, kSharing); }, 42, "",
       kPause + Sleeps(5, "100")},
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
      {"file refused for another reason: not waited for",
       [](FakePlatform& p) { p.FailRun("DeleteFileA", 1, 1, platform::kErrorWriteProtect); }, 42,
       "", kPause, Left::FileAndFolder},
      {"the restart cannot be asked for either (not an administrator): both stay",
       [](FakePlatform& p) {
         p.FailRun("DeleteFileA", 1, 1, platform::kErrorWriteProtect);
         p.FailRun("MoveFileExA", 1, 2, kDenied);
       },
       42, "", kPause, Left::FileAndFolder, true},
  };
  for (const Case& c : cases) Check(c);
}

TEST(HeldFiles, AFailedRunCleansUpTheSameWayAndKeepsItsExitCode) {
  // The program's checksum is wrong: the damaged-files box, after the wait.
  Check({"file held five times",
         [](FakePlatform& p) { p.FailRun("DeleteFileA", 1, 5, kSharing); }, core::kExitFailed,
         std::string(core::kDamagedFilesText), Sleeps(5, "100")},
        true);
  Check({"file held throughout", [](FakePlatform& p) {
           p.FailRun("DeleteFileA", 1, kForever, kSharing);
         }, core::kExitFailed, std::string(core::kDamagedFilesText), Sleeps(100, "100"),
         Left::FileAndFolder},
        true);
}

}  // namespace
