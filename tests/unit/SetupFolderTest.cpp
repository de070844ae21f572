// The generic setup program's whole run on the fake platform: the files
// written once and held by their writer until the command is started, the
// command found and started in the files' folder with the installer's
// parameters, its exit code passed on, and everything removed again; each
// failure in one box and exit 0x53460001 with nothing left.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/Boxes.h"
#include "core/Texts.h"
#include "folder/FolderExitCodes.h"
#include "folder/FolderTexts.h"
#include "folder/SetupFolderMain.h"
#include "support/Fixtures.h"
#include "support/FolderFixture.h"

namespace {

using fake::FakePlatform;
using fixtures::kFilesRoot;

const std::string kRoot = kFilesRoot;

int RunSetupFolder(FakePlatform& p, fixtures::ScriptedView& view) {
  return folder::SetupFolderMain(p, p, view);
}

std::string ErrorText(const FakePlatform& p) {
  return p.boxes.size() == 1 ? p.boxes[0].text : "(" + std::to_string(p.boxes.size()) + " boxes)";
}

bool StartsWith(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

TEST(SetupFolder, WritesTheFilesOnceRunsTheCommandInThemAndRemovesThem) {
  const auto folderFiles = fixtures::SoundFolder();
  const auto installer = fixtures::BuildFolderInstaller(folderFiles);
  FakePlatform p;
  fixtures::InstallFolder(p, installer);
  p.exitCode = 3010;
  bool ran = false;
  p.onCreateProcess = [&](FakePlatform& f, const fake::StartedProcess&) {
    ran = true;
    // The command finds every file as written, none of them held.
    for (const auto& file : folderFiles) {
      std::string path = kRoot + "\\" + file.name;
      for (auto& c : path)
        if (c == '/') c = '\\';
      if (file.name.back() == '/') {
        EXPECT_TRUE(f.folders.count(path.substr(0, path.size() - 1))) << path;
        continue;
      }
      ASSERT_TRUE(f.files.count(path)) << path;
      EXPECT_EQ(f.files.at(path), file.bytes) << path;
      EXPECT_FALSE(f.IsOpen(path)) << path;
    }
    EXPECT_FALSE(f.IsOpen(kRoot));
  };
  fixtures::ScriptedView view;
  EXPECT_EQ(RunSetupFolder(p, view), 3010);
  EXPECT_TRUE(ran);
  EXPECT_TRUE(p.boxes.empty());
  ASSERT_EQ(p.started.size(), 1u);
  const auto& s = p.started[0];
  EXPECT_EQ(fake::Utf8(s.applicationName), kRoot + "\\setup.exe");
  EXPECT_EQ(fake::Utf8(s.commandLineW), "\"" + kRoot + "\\setup.exe\" /q /tail");
  EXPECT_EQ(fake::Utf8(s.currentDirectory), kRoot);
  EXPECT_EQ(s.creationFlags, platform::kCreateSuspended);
  EXPECT_EQ(fake::Utf8(p.currentDirectoryW), fixtures::kPrivateFolder);
  EXPECT_TRUE(fixtures::LeftInPrivateFolder(p).empty());
  EXPECT_EQ(p.OpenHandleCount(), 0u);
  EXPECT_EQ(p.CountCalls("Sleep"), 0);

  // Each file opened once, by the handle that wrote it; only the command's
  // own program is opened again (the system cannot start a file being
  // written) and compared with what was written.
  int dataOpens = 0, programOpens = 0;
  for (const auto& args : p.ArgsOf("CreateFileW")) {
    if (StartsWith(args, kRoot + "\\sub\\data.bin,")) ++dataOpens;
    if (StartsWith(args, kRoot + "\\setup.exe,")) ++programOpens;
  }
  EXPECT_EQ(dataOpens, 1);
  EXPECT_EQ(programOpens, 2);
  EXPECT_EQ(p.CountCalls("GetFileInformationByHandle"), 2);
  // What was written goes by its names: no search was needed.
  EXPECT_EQ(p.CountCalls("FindFirstFileW"), 0);
}

TEST(SetupFolder, ASystemCommandIsFoundInTheSystemFolderNeverInTheCurrentOne) {
  const auto installer =
      fixtures::BuildFolderInstaller(fixtures::SoundFolder(), "msiexec /i \"sub\\data.bin\"");
  FakePlatform p;
  fixtures::InstallFolder(p, installer, "");
  p.files["C:\\Work\\msiexec.exe"] = fixtures::ProgramBytes(100, 6);
  fixtures::ScriptedView view;
  EXPECT_EQ(RunSetupFolder(p, view), 0);
  ASSERT_EQ(p.started.size(), 1u);
  EXPECT_EQ(fake::Utf8(p.started[0].applicationName), "C:\\WINDOWS\\system32\\msiexec.exe");
  EXPECT_EQ(fake::Utf8(p.started[0].commandLineW),
            "\"C:\\WINDOWS\\system32\\msiexec.exe\" /i \"sub\\data.bin\"");
  // Every file of the folder held by its writer, so none opened twice.
  EXPECT_EQ(p.CountCalls("GetFileInformationByHandle"), 0);
  EXPECT_TRUE(fixtures::LeftInPrivateFolder(p).empty());
}

// Failures before the command: one box, the folder's failure code, the
// command never started, nothing left, no handle open.
TEST(SetupFolder, EachFailureBeforeTheCommandEndsInOneBoxWithNothingLeft) {
  const std::string damaged = core::kDamagedFilesText;
  struct Case {
    const char* name;
    std::string command;
    std::function<void(fixtures::FolderInstaller&)> bend;
    std::function<void(FakePlatform&)> setUp;
    std::string box;  // the start of the box's text
  } const cases[] = {
      {"started alone", "setup.exe", nullptr,
       [](FakePlatform& p) { p.commandLineW = u"\"C:\\T\\LDQ-1.tmp\\LDQ2.tmp\""; },
       folder::kNotHandedOverText},
      {"a data block damaged", "setup.exe",
       [](fixtures::FolderInstaller& i) { i.bytes[i.dataAt + 40] ^= 0x5A; }, nullptr, damaged},
      {"the manifest damaged", "setup.exe",
       [](fixtures::FolderInstaller& i) { i.bytes[i.manifestAt + 30] ^= 0x5A; }, nullptr, damaged},
      {"the data cut short", "setup.exe",
       [](fixtures::FolderInstaller& i) { i.bytes.resize(i.dataAt + 20); }, nullptr, damaged},
      {"a command found nowhere", "nothere.exe /q", nullptr, nullptr, folder::kCommandNotFoundText},
      {"a command that leaves the folder", "..\\LDQ2.tmp", nullptr, nullptr,
       folder::kCommandNotFoundText},
      {"the files' folder exists", "setup.exe", nullptr,
       [](FakePlatform& p) { p.folders.insert(kRoot); }, folder::kFolderFailedText},
      {"a file cannot be made", "setup.exe", nullptr,
       [](FakePlatform& p) { p.FailNth("CreateFileW", 4, platform::kErrorAccessDenied); },
       folder::kFileFailedText},
      {"the disk fills", "setup.exe", nullptr, [](FakePlatform& p) { p.diskCapacity = 100; }, ""},
      {"the start fails", "setup.exe", nullptr,
       [](FakePlatform& p) { p.FailNth("CreateProcessW", 1, platform::kErrorBadExeFormat); },
       folder::kCommandFailedText},
      {"the program is not the file written", "setup.exe", nullptr,
       [](FakePlatform& p) {
         // Another file takes the name between the writer's close and the
         // reopen: the fake gives it a new identity.
         p.onCall = [&p](bool begins) {
           if (begins && p.CountCalls("CloseHandle") == 1 && p.fileIds.count(kRoot + "\\setup.exe"))
             p.fileIds.erase(kRoot + "\\setup.exe");
         };
       },
       folder::kFileFailedText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto installer = fixtures::BuildFolderInstaller(fixtures::SoundFolder(), c.command);
    if (c.bend) c.bend(installer);
    FakePlatform p;
    fixtures::InstallFolder(p, installer);
    if (c.setUp) c.setUp(p);
    const bool existed = p.folders.count(kRoot) != 0;
    fixtures::ScriptedView view;
    EXPECT_EQ(RunSetupFolder(p, view), folder::kExitFolderFailed);
    EXPECT_TRUE(StartsWith(ErrorText(p), c.box)) << ErrorText(p);
    EXPECT_TRUE(p.started.empty());
    p.onCall = nullptr;
    if (existed) p.folders.erase(kRoot);  // not ours: left alone
    EXPECT_TRUE(fixtures::LeftInPrivateFolder(p).empty());
    EXPECT_EQ(p.OpenHandleCount(), 0u);
  }
}

TEST(SetupFolder, AThreadThatCannotBeResumedEndsItsProcess) {
  const auto installer = fixtures::BuildFolderInstaller(fixtures::SoundFolder());
  FakePlatform p;
  fixtures::InstallFolder(p, installer);
  p.FailNth("ResumeThread", 1, platform::kErrorAccessDenied);
  fixtures::ScriptedView view;
  EXPECT_EQ(RunSetupFolder(p, view), folder::kExitFolderFailed);
  EXPECT_TRUE(StartsWith(ErrorText(p), folder::kCommandFailedText));
  EXPECT_EQ(p.terminated.size(), 1u);
  EXPECT_TRUE(fixtures::LeftInPrivateFolder(p).empty());
  EXPECT_EQ(p.OpenHandleCount(), 0u);
}

TEST(SetupFolder, ACancelEndsQuietlyBeforeTheCommandWithNothingLeft) {
  const auto installer = fixtures::BuildFolderInstaller(fixtures::SoundFolder(200000));
  FakePlatform p;
  fixtures::InstallFolder(p, installer);
  fixtures::ScriptedView view;
  view.step = 400;  // the window shows after a few pieces of work
  view.cancelAtUpdate = 1;
  EXPECT_EQ(RunSetupFolder(p, view), folder::kExitFolderCancelled);
  EXPECT_EQ(view.shows, 1);
  EXPECT_EQ(view.closes, 1);
  EXPECT_TRUE(p.boxes.empty());
  EXPECT_TRUE(p.started.empty());
  EXPECT_TRUE(fixtures::LeftInPrivateFolder(p).empty());
  EXPECT_EQ(p.OpenHandleCount(), 0u);
}

// What the command leaves goes too: read-only files, folders of its own,
// and a junction, which is removed itself and never entered.
TEST(SetupFolder, WhatTheCommandAddedIsRemovedAndAJunctionIsNeverEntered) {
  const auto installer = fixtures::BuildFolderInstaller(fixtures::SoundFolder());
  FakePlatform p;
  fixtures::InstallFolder(p, installer);
  p.folders.insert("C:\\Elsewhere");
  p.files["C:\\Elsewhere\\keep.txt"] = {1};
  p.onCreateProcess = [](FakePlatform& f, const fake::StartedProcess&) {
    f.folders.insert(kRoot + "\\new");
    f.files[kRoot + "\\new\\log.txt"] = {1, 2};
    f.files[kRoot + "\\setup.ini"] = {3};
    f.readOnly.insert(kRoot + "\\setup.ini");
    // A junction to C:\Elsewhere: the fake lists its target's entries in it.
    f.folders.insert(kRoot + "\\link");
    f.reparsePoints.insert(kRoot + "\\link");
    f.files[kRoot + "\\link\\keep.txt"] = {1};
  };
  fixtures::ScriptedView view;
  EXPECT_EQ(RunSetupFolder(p, view), 0);
  // Nothing is deleted through the junction: it goes itself.
  for (const auto& args : p.ArgsOf("DeleteFileW"))
    EXPECT_EQ(args.find("link\\keep"), std::string::npos);
  EXPECT_TRUE(p.files.count("C:\\Elsewhere\\keep.txt"));
  EXPECT_TRUE(fixtures::LeftInPrivateFolder(p).empty());
  EXPECT_EQ(p.CountCalls("Sleep"), 0);
  EXPECT_EQ(p.OpenHandleCount(), 0u);
}

// Another program holding a file: waited out within the loader's bound,
// then left to the restart, or, elevated, left in place and logged.
TEST(SetupFolder, AFileHeldForEverIsLeftToTheRestartOrLoggedWhenElevated) {
  for (const bool elevated : {false, true}) {
    SCOPED_TRACE(elevated ? "elevated" : "not elevated");
    const auto installer = fixtures::BuildFolderInstaller(fixtures::SoundFolder());
    FakePlatform p;
    fixtures::InstallFolder(p, installer);
    p.elevated = elevated;
    p.onCreateProcess = [](FakePlatform& f, const fake::StartedProcess&) {
      f.undeletablePaths.insert(kRoot + "\\sub\\data.bin");
    };
    fixtures::ScriptedView view;
    EXPECT_EQ(RunSetupFolder(p, view), 0);
    EXPECT_TRUE(p.boxes.empty());
    EXPECT_GE(p.SleptMs(), 10000u);
    EXPECT_LE(p.SleptMs(), 10100u);
    EXPECT_TRUE(p.files.count(kRoot + "\\sub\\data.bin"));
    if (elevated) {
      EXPECT_TRUE(p.removedAtRestart.empty());
      ASSERT_EQ(p.events.size(), 1u);
      EXPECT_EQ(p.events[0].id, core::kEventLeftBehind);
      EXPECT_EQ(p.events[0].strings.at(1), kRoot);
    } else {
      EXPECT_TRUE(p.events.empty());
      EXPECT_EQ(p.removedAtRestart,
                (std::vector<std::string>{kRoot + "\\sub\\data.bin", kRoot + "\\sub", kRoot}));
    }
    EXPECT_EQ(p.OpenHandleCount(), 0u);
  }
}

}  // namespace
