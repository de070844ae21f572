// The private folder the program is extracted into: its name, its security
// descriptor, its life from creation to removal, and every failure of the
// calls that make it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <regex>
#include <set>

#include "core/ErrorReport.h"
#include "core/PrivateFolder.h"
#include "core/SetupLdr.h"
#include "support/Fixtures.h"

namespace {

using fake::FakePlatform;

FakePlatform Prepared() {
  FakePlatform p;
  fixtures::Install(p, authoring::BuildInstaller(fixtures::SoundSpec()));
  return p;
}

std::uint32_t LE16(const fake::Bytes& b, std::size_t at) { return b.at(at) | b.at(at + 1) << 8; }
std::uint32_t LE32(const fake::Bytes& b, std::size_t at) {
  return LE16(b, at) | LE16(b, at + 2) << 16;
}

// S-R-A-S1-S2..., read from the binary form at `at`.
std::string SidText(const fake::Bytes& b, std::size_t at) {
  std::uint64_t authority = 0;
  for (int i = 2; i < 8; ++i) authority = authority << 8 | b.at(at + i);
  std::string text = "S-" + std::to_string(b.at(at)) + "-" + std::to_string(authority);
  for (unsigned i = 0; i < b.at(at + 1); ++i) text += "-" + std::to_string(LE32(b, at + 8 + 4 * i));
  return text;
}

// The descriptor in a readable form: control flags, owner and group
// presence, then every ACE as "type,flags,mask,SID".
struct Decoded {
  std::uint32_t control = 0;
  bool owner = false, group = false, sacl = false;
  std::vector<std::string> aces;
};

Decoded Decode(const fake::Bytes& sd) {
  Decoded d;
  EXPECT_EQ(sd.at(0), 1);  // revision
  d.control = LE16(sd, 2);
  d.owner = LE32(sd, 4) != 0;
  d.group = LE32(sd, 8) != 0;
  d.sacl = LE32(sd, 12) != 0;
  const std::size_t acl = LE32(sd, 16);
  EXPECT_EQ(sd.at(acl), 2);  // ACL revision
  EXPECT_EQ(acl + LE16(sd, acl + 2), sd.size());
  std::size_t at = acl + 8;
  for (std::uint32_t i = 0; i < LE16(sd, acl + 4); ++i) {
    const std::size_t size = LE16(sd, at + 2);
    char head[40];
    std::snprintf(head, sizeof head, "%u,%u,%08X,", sd.at(at), sd.at(at + 1), LE32(sd, at + 4));
    const std::string sid = SidText(sd, at + 8);
    EXPECT_EQ(size, 8 + 8 + 4 * sd.at(at + 9)) << sid;
    d.aces.push_back(head + sid);
    at += size;
  }
  EXPECT_EQ(at, sd.size());
  return d;
}

TEST(PrivateFolder, TheProgramRunsFromANewFolderThatIsGoneAfterwards) {
  FakePlatform p = Prepared();
  const auto before = p.folders;
  std::string startedIn;
  bool folderPresentAtStart = false;
  p.onCreateProcess = [&](FakePlatform& f, const fake::StartedProcess& s) {
    const std::string program = s.commandLine.substr(0, s.commandLine.find(' '));
    startedIn = program.substr(0, program.rfind('\\'));
    folderPresentAtStart = f.folders.count(startedIn) == 1;
  };
  EXPECT_EQ(core::LoaderMain(p), 0);
  EXPECT_TRUE(p.boxes.empty());
  ASSERT_EQ(p.createdFolders.size(), 1u);
  const std::string folder = p.createdFolders[0];
  EXPECT_TRUE(std::regex_match(folder, std::regex(R"(C:\\Temp\\LDQ-[0-9A-F]{8}\.tmp)"))) << folder;
  EXPECT_EQ(startedIn, folder);
  EXPECT_TRUE(folderPresentAtStart);
  EXPECT_EQ(p.folders, before);
  EXPECT_TRUE(p.TemporaryFilesLeft().empty());
  EXPECT_EQ(p.OpenHandleCount(), 0u);
  // The token is closed before anything is created; the folder goes last.
  const auto names = p.CallNames();
  const auto at = [&](const char* name) {
    return std::find(names.begin(), names.end(), name) - names.begin();
  };
  EXPECT_LT(at("GetTokenInformation"), at("CreateDirectoryA"));
  EXPECT_EQ(names.back(), "RemoveDirectoryA");
  EXPECT_GT(at("RemoveDirectoryA"), at("DeleteFileA"));
}

TEST(PrivateFolder, TheFolderAndTheProgramAreHeldUntilTheyAreDone) {
  // The folder from right after its creation until just before its
  // removal; the program from its creation to its start, but for the
  // moment between writing it and opening it again for reading.
  FakePlatform p = Prepared();
  std::vector<std::string> folderHeld, programHeld;
  std::string program;
  p.onCall = [&](bool begins) {
    if (begins || p.createdFolders.empty() || p.calls.back().name == "CreateDirectoryA") return;
    const auto& call = p.calls.back();
    if (call.name == "CreateFileA" && call.args.find(",1,1,80") != std::string::npos)
      program = call.args.substr(0, call.args.find(','));
    if (p.IsOpen(p.createdFolders[0])) folderHeld.push_back(call.name);
    if (!program.empty() && p.IsOpen(program)) programHeld.push_back(call.name);
  };
  EXPECT_EQ(core::LoaderMain(p), 0);
  const std::vector<std::string> held = {"CreateFileA", "GetFileInformationByHandle"};
  ASSERT_GE(folderHeld.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(folderHeld.begin(), folderHeld.begin() + 2), held);
  EXPECT_EQ(folderHeld.back(), "DeleteFileA");  // the last call before its close
  const auto start = std::find(programHeld.begin(), programHeld.end(), "CreateProcessW");
  ASSERT_NE(start, programHeld.end());
  EXPECT_EQ(start + 1, programHeld.end());  // let go as the start returns
  // Opened again, checked to be the file written, then compared with the
  // stream from the installer, which is read from the program's offset.
  const std::vector<std::string> reopened = {"CreateFileA", "GetFileInformationByHandle",
                                             "SetFilePointer", "ReadFile"};
  EXPECT_TRUE(std::search(programHeld.begin(), programHeld.end(), reopened.begin(),
                          reopened.end()) != programHeld.end());
}

TEST(PrivateFolder, WhatAnotherProcessPutsInItsPlaceIsNotUsed) {
  const std::string tempFailed = std::string(core::kTempFileFailedText) + ".\r\n\r\nErreur ";
  struct Case {
    const char* name;
    bool elevated;
    // After the folder is made: what is at its name then.
    std::function<void(FakePlatform&, const std::string&)> swap;
    std::string box;
    bool removed;  // the loader removes what it found at the folder's name
  } const cases[] = {
      {"a junction", false,
       [](FakePlatform& p, const std::string& folder) { p.reparsePoints.insert(folder); },
       tempFailed + "267: ", false},
      // Made by the user's unelevated process, it is owned by the user.
      {"a folder of the user's, elevated", true,
       [](FakePlatform& p, const std::string& folder) { p.owners[folder] = p.userSid; },
       tempFailed + "5: Access is denied.", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform p = Prepared();
    p.elevated = c.elevated;
    p.onCall = [&](bool begins) {
      if (!begins && p.calls.back().name == "CreateDirectoryA") c.swap(p, p.createdFolders.at(0));
    };
    EXPECT_EQ(core::LoaderMain(p), core::kExitFailed);
    ASSERT_EQ(p.boxes.size(), 1u);
    EXPECT_EQ(p.boxes[0].text, c.box);
    EXPECT_TRUE(p.started.empty());
    EXPECT_EQ(p.CountCalls("RemoveDirectoryA"), c.removed ? 1 : 0);
    EXPECT_TRUE(p.TemporaryFilesLeft().empty());
    EXPECT_EQ(p.OpenHandleCount(), 0u);
  }
  // Elevated, the loader's own folder and file have the same owner.
  FakePlatform elevated = Prepared();
  elevated.elevated = true;
  EXPECT_EQ(core::LoaderMain(elevated), 0);
  EXPECT_EQ(elevated.started.size(), 1u);

  // Another file at the program's path when it is opened again: not started.
  FakePlatform p = Prepared();
  p.onCall = [&](bool begins) {
    if (begins && p.CountCalls("CreateFileA") == 3 && p.calls.back().name == "CloseHandle")
      for (const auto& [path, bytes] : p.files)
        if (path.find("\\LDQ-") != std::string::npos) p.fileIds.erase(path);
  };
  EXPECT_EQ(core::LoaderMain(p), core::kExitFailed);
  ASSERT_EQ(p.boxes.size(), 1u);
  EXPECT_EQ(p.boxes[0].text,
            std::string(core::kRunFailedText) + ".\r\n\r\nErreur 5: Access is denied.");
  EXPECT_TRUE(p.started.empty());
  EXPECT_TRUE(p.TemporaryFilesLeft().empty());
  EXPECT_EQ(p.OpenHandleCount(), 0u);
}

TEST(PrivateFolder, DescriptorIsProtectedAndLeavesTheUserOutWhenElevated) {
  const std::string user = "0,3,001F01FF,S-1-5-21-1-2-3-1001";
  const std::string system = "0,3,001F01FF,S-1-5-18";
  const std::string administrators = "0,3,001F01FF,S-1-5-32-544";
  const fake::Bytes administratorsSid = {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 2, 0, 0};
  const fake::Bytes systemSid = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
  const fake::Bytes userSid = FakePlatform().userSid;
  const fake::Bytes otherSid = {1, 5, 0, 0, 0, 0, 0, 5, 21, 0, 0,    0, 1, 0,
                                0, 0, 2, 0, 0, 0, 3, 0, 0,  0, 0xEA, 3, 0, 0};
  struct Case {
    const char* name;
    std::optional<bool> elevated;
    fake::Bytes owner;
    std::vector<std::string> aces;
  } const cases[] = {
      {"not elevated", false, otherSid, {user, system, administrators}},
      // Another process of the same user, not elevated, could otherwise
      // write beside the elevated program.
      {"elevated", true, administratorsSid, {system, administrators}},
      {"elevated as SYSTEM", true, systemSid, {system, administrators}},
      // Outside Administrators (a Backup Operator's elevated token): its
      // owner, which owns the folder anyway, keeps access to it.
      {"elevated, owned by the user", true, userSid, {user, system, administrators}},
      {"elevated, owned by another",
       true,
       otherSid,
       {"0,3,001F01FF,S-1-5-21-1-2-3-1002", system, administrators}},
      {"a system without elevation", std::nullopt, otherSid, {user, system, administrators}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform p = Prepared();
    p.elevated = c.elevated;
    p.ownerSid = c.owner;
    core::LoaderMain(p);
    ASSERT_EQ(p.createdFolders.size(), 1u);
    const Decoded d = Decode(p.folderSecurity.at(p.createdFolders[0]));
    // SE_SELF_RELATIVE, SE_DACL_PROTECTED, SE_DACL_PRESENT; nothing else.
    EXPECT_EQ(d.control, 0x9004u);
    EXPECT_FALSE(d.owner);
    EXPECT_FALSE(d.group);
    EXPECT_FALSE(d.sacl);
    // Allowed, inherited by files and folders, FILE_ALL_ACCESS.
    EXPECT_EQ(d.aces, c.aces);
    EXPECT_TRUE(p.boxes.empty());
  }
}

TEST(PrivateFolder, TheLongestSidFitsAndTheDescriptorFollowsIt) {
  fake::Bytes sid = {1, 15, 0, 0, 0, 0, 0, 5};
  for (int i = 0; i < 15; ++i) sid.insert(sid.end(), {static_cast<std::uint8_t>(i + 1), 0, 0, 0});
  FakePlatform p = Prepared();
  p.userSid = sid;
  core::LoaderMain(p);
  ASSERT_EQ(p.createdFolders.size(), 1u);
  const Decoded d = Decode(p.folderSecurity.at(p.createdFolders[0]));
  ASSERT_EQ(d.aces.size(), 3u);
  EXPECT_EQ(d.aces[0], "0,3,001F01FF,S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15");
}

TEST(PrivateFolder, NamesComeFromTheSystemsRandomSource) {
  FakePlatform p = Prepared();
  p.randomNumbers = {0x89ABCDEF, 0x00000001};
  p.FailNth("CreateDirectoryA", 1, platform::kErrorAlreadyExists);
  core::LoaderMain(p);
  EXPECT_EQ(p.ArgsOf("CreateDirectoryA"),
            (std::vector<std::string>{"C:\\Temp\\LDQ-89ABCDEF.tmp", "C:\\Temp\\LDQ-00000001.tmp"}));
  // The program's file is named the same way, from the next number.
  EXPECT_EQ(p.ArgsOf("RtlGenRandom"), (std::vector<std::string>{"4", "4", "4"}));
  ASSERT_EQ(p.started.size(), 1u);
  EXPECT_EQ(p.started[0].commandLine.rfind("C:\\Temp\\LDQ-00000001.tmp\\LDQ3C6EF372.tmp ", 0), 0u);
}

TEST(PrivateFolder, AnExistingNameIsNeverUsed) {
  // The first names the loader would take, as a folder, a file and a folder
  // holding a file: each is left as it was, and the fourth name is taken.
  std::vector<std::string> taken;
  for (int i = 0; i < 4; ++i) {
    FakePlatform probe = Prepared();
    for (std::size_t k = 0; k < taken.size(); ++k) probe.folders.insert(taken[k]);
    core::LoaderMain(probe);
    ASSERT_EQ(probe.createdFolders.size(), 1u);
    taken.push_back(probe.createdFolders[0]);
  }
  FakePlatform p = Prepared();
  p.folders.insert(taken[0]);
  p.files[taken[1]] = {1, 2, 3};
  p.folders.insert(taken[2]);
  p.files[taken[2] + "\\LDQ1.tmp"] = {4, 5};
  core::LoaderMain(p);
  EXPECT_TRUE(p.boxes.empty());
  EXPECT_EQ(p.CountCalls("CreateDirectoryA"), 4);
  ASSERT_EQ(p.started.size(), 1u);
  EXPECT_EQ(p.started[0].commandLine.rfind(taken[3] + "\\LDQ", 0), 0u);
  EXPECT_TRUE(p.folders.count(taken[0]) && p.folders.count(taken[2]));
  EXPECT_EQ(p.files[taken[1]], (fake::Bytes{1, 2, 3}));
  EXPECT_EQ(p.files[taken[2] + "\\LDQ1.tmp"], (fake::Bytes{4, 5}));
  EXPECT_FALSE(p.folders.count(taken[3]));
  EXPECT_EQ(p.CountCalls("RemoveDirectoryA"), 1);
}

TEST(PrivateFolder, TriesABoundedNumberOfNamesThenGivesUp) {
  // An existing name, and one whose folder is being deleted (access denied),
  // are both passed over; the last attempt's code is shown.
  for (const std::uint32_t last : {platform::kErrorAlreadyExists, platform::kErrorAccessDenied}) {
    SCOPED_TRACE(last);
    FakePlatform p = Prepared();
    p.systemTexts[183] = "Cannot create a file when that file already exists.\r\n";
    p.systemTexts[5] = "Access is denied.\r\n";
    for (int i = 1; i <= core::kPrivateFolderAttempts + 1; ++i)
      p.FailNth("CreateDirectoryA", i,
                i % 2 ? platform::kErrorAccessDenied : platform::kErrorAlreadyExists);
    p.FailNth("CreateDirectoryA", core::kPrivateFolderAttempts, last);
    EXPECT_EQ(core::LoaderMain(p), core::kExitFailed);
    EXPECT_EQ(p.CountCalls("CreateDirectoryA"), core::kPrivateFolderAttempts);
    const auto names = p.ArgsOf("CreateDirectoryA");
    const std::set<std::string> tried(names.begin(), names.end());
    EXPECT_EQ(tried.size(), static_cast<std::size_t>(core::kPrivateFolderAttempts));
    ASSERT_EQ(p.boxes.size(), 1u);
    EXPECT_EQ(p.boxes[0].text, std::string(core::kTempFileFailedText) + ".\r\n\r\nErreur " +
                                   std::to_string(last) + ": " +
                                   p.systemTexts[last].substr(0, p.systemTexts[last].size() - 2));
    EXPECT_EQ(p.CountCalls("RemoveDirectoryA"), 0);
  }
}

TEST(PrivateFolder, EveryFailureOfTheNewCallsEndsInItsBoxOrNowhere) {
  const std::string tempFailed = std::string(core::kTempFileFailedText) + ".\r\n\r\nErreur ";
  struct Case {
    const char* name;
    std::function<void(FakePlatform&)> setup;
    std::string box;    // empty: no box, the program runs
    bool folderStays;   // the new folder is still there at the end
    bool programStays;  // and the program file in it
  };
  const Case cases[] = {
      {"no token", [](FakePlatform& p) { p.FailNth("OpenProcessToken", 1, 5); },
       tempFailed + "5: Access is denied.", false, false},
      {"token not readable", [](FakePlatform& p) { p.FailNth("GetTokenInformation", 1, 5); },
       tempFailed + "5: Access is denied.", false, false},
      {"elevated token's owner not readable",
       [](FakePlatform& p) {
         p.elevated = true;
         p.FailNth("GetTokenInformation", 3, 5);
       },
       tempFailed + "5: Access is denied.", false, false},
      {"elevated token's owner not a SID",
       [](FakePlatform& p) {
         p.elevated = true;
         p.ownerSid[0] = 2;
       },
       tempFailed + "1337: ", false, false},
      {"token record pointing outside itself", [](FakePlatform& p) { p.tokenSidOffset = 4096; },
       tempFailed + "1337: ", false, false},
      {"token record pointing before itself", [](FakePlatform& p) { p.tokenSidOffset = -8; },
       tempFailed + "1337: ", false, false},
      {"SID of revision 2", [](FakePlatform& p) { p.userSid[0] = 2; }, tempFailed + "1337: ", false,
       false},
      {"SID longer than its record", [](FakePlatform& p) { p.userSid[1] = 15; },
       tempFailed + "1337: ", false, false},
      {"folder refused", [](FakePlatform& p) { p.FailNth("CreateDirectoryA", 1, 3); },
       tempFailed + "3: ", false, false},
      // The call sets no error code: whatever was left is not shown.
      {"no random source", [](FakePlatform& p) { p.FailNth("RtlGenRandom", 1, 5); },
       tempFailed + "1359: ", false, false},
      {"folder not opened", [](FakePlatform& p) { p.FailNth("CreateFileA", 2, 5); },
       tempFailed + "5: Access is denied.", false, false},
      {"folder not looked at",
       [](FakePlatform& p) { p.FailNth("GetFileInformationByHandle", 1, 5); },
       tempFailed + "5: Access is denied.", false, false},
      {"no name for the program", [](FakePlatform& p) { p.FailNth("RtlGenRandom", 2, 5); },
       tempFailed + "1359: ", false, false},
      {"owner not readable", [](FakePlatform& p) { p.FailNth("GetKernelObjectSecurity", 2, 5); },
       tempFailed + "5: Access is denied.", false, false},
      {"folder not removable", [](FakePlatform& p) { p.FailNth("RemoveDirectoryA", 1, 19); }, "",
       true, false},
      {"program still in use",
       [](FakePlatform& p) {
         p.onCreateProcess = [](FakePlatform& f, const fake::StartedProcess& s) {
           f.undeletablePaths.insert(s.commandLine.substr(0, s.commandLine.find(' ')));
         };
       },
       "", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform p = Prepared();
    c.setup(p);
    EXPECT_EQ(core::LoaderMain(p), c.box.empty() ? 0 : core::kExitFailed);
    EXPECT_EQ(p.OpenHandleCount(), 0u);
    if (c.box.empty()) {
      EXPECT_TRUE(p.boxes.empty());
      EXPECT_EQ(p.started.size(), 1u);
    } else {
      ASSERT_EQ(p.boxes.size(), 1u);
      EXPECT_EQ(p.boxes[0].text, c.box);
      EXPECT_TRUE(p.started.empty());
    }
    EXPECT_EQ(p.TemporaryFoldersLeft().size(), c.folderStays ? 1u : 0u);
    EXPECT_EQ(p.TemporaryFilesLeft().size(), c.programStays ? 1u : 0u);
    // A folder made is removed (or tried) once, whatever happened after,
    // unless a file is left in it.
    EXPECT_EQ(p.CountCalls("RemoveDirectoryA"),
              c.programStays ? 0 : static_cast<int>(p.createdFolders.size()));
  }
}

}  // namespace
