// Extraction, hand-over and running the setup program.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/ErrorReport.h"
#include "core/SetupLdr.h"
#include "support/Fixtures.h"

namespace {

using fake::FakePlatform;
using Spec = authoring::InstallerSpec;

// Drives LoaderMain end to end against a FakePlatform holding an installer built from an authoring
// spec. The tests check the order of platform calls, the arguments of the calls that make, hold,
// start and delete the temporary program, the command line handed to that program, the message
// pump while waiting, the exit code, and the single box shown on each failure. Prepared builds and
// installs an installer into a fresh platform; Phase cuts the recorded calls down to those from
// the token check on; TempFilesLeft tells whether any temporary file or folder survived the run.
// kDamaged is the box text expected for a damaged installer.
const std::string kDamaged = std::string(core::kDamagedFilesText);

FakePlatform Prepared(const Spec& spec) {
  FakePlatform p;
  fixtures::Install(p, authoring::BuildInstaller(spec));
  return p;
}

// True if either a temporary file or a temporary folder is still present.
bool TempFilesLeft(const FakePlatform& p) {
  return !p.TemporaryFilesLeft().empty() || !p.TemporaryFoldersLeft().empty();
}

// The calls of one kind in the order made, leaving out the reads and writes
// of the inflate.
std::vector<std::string> Phase(const FakePlatform& p) {
  std::vector<std::string> out;
  for (const auto& c : p.calls) {
    // GetLastError is dropped along with the data reads and writes, so the expected list does not
    // depend on how often the code is read.
    if (c.name == "ReadFile" || c.name == "WriteFile" || c.name == "GetLastError") continue;
    out.push_back(c.name);
  }
  // Everything before the first OpenProcessToken is cut off; when there is none, find returns end
  // and the result is empty.
  auto first = std::find(out.begin(), out.end(), "OpenProcessToken");
  return std::vector<std::string>(first, out.end());
}

TEST(Extraction, SoundRunInOrder) {
  // 200000 bytes span four 64 KiB pieces, the last one partial.
  Spec spec = fixtures::SoundSpec(200000);  // several 64 KiB pieces
  FakePlatform p = Prepared(spec);
  std::string seenProgram;
  // Runs when CreateProcessW is called, before the loader goes on to wait.
  p.onCreateProcess = [&](FakePlatform& f, const fake::StartedProcess&) {
    // The program is complete and in place when it starts; its process and
    // thread are open, and the installer, the folder and the program, held.
    EXPECT_EQ(f.OpenHandleCount(), 5u);
    // The program file is recognized by "\LDQ" in its path, and its bytes are copied as they stand
    // at the start.
    for (const auto& [path, bytes] : f.files)
      if (path.find("\\LDQ") != std::string::npos) seenProgram.assign(bytes.begin(), bytes.end());
  };
  // A sound run returns 0 and shows no box.
  EXPECT_EQ(core::LoaderMain(p), 0);
  EXPECT_TRUE(p.boxes.empty());
  EXPECT_EQ(seenProgram, std::string(spec.program.begin(), spec.program.end()));
  // The extraction reads the installer through the handle of the checks.
  const std::vector<std::string> expected = {"OpenProcessToken",
                                             "GetTokenInformation",
                                             "GetTokenInformation",
                                             "CloseHandle",
                                             "RtlGenRandom",
                                             "CreateDirectoryA",
                                             "CreateFileA",
                                             "GetFileInformationByHandle",
                                             "RtlGenRandom",
                                             "SetFilePointer",
                                             "CreateFileA",
                                             "GetKernelObjectSecurity",
                                             "GetKernelObjectSecurity",
                                             "GetFileInformationByHandle",
                                             "CloseHandle",
                                             "GetCommandLineW",
                                             "MultiByteToWideChar",
                                             "MultiByteToWideChar",
                                             "CreateFileA",
                                             "GetFileInformationByHandle",
                                             "SetFilePointer",
                                             "CreateProcessW",
                                             "CloseHandle",
                                             "CloseHandle",
                                             "PeekMessageA",
                                             "MsgWaitForMultipleObjects",
                                             "GetExitCodeProcess",
                                             "CloseHandle",
                                             "CloseHandle",
                                             "Sleep",
                                             "DeleteFileA",
                                             "CloseHandle",
                                             "RemoveDirectoryA"};
  EXPECT_EQ(Phase(p), expected);
  EXPECT_FALSE(TempFilesLeft(p));
  // By the end, every handle the loader opened has been closed.
  EXPECT_EQ(p.OpenHandleCount(), 0u);

  // The exact arguments of the platform calls that matter.
  auto args = [&](const std::string& name, std::size_t nth) {
    const auto all = p.ArgsOf(name);
    return nth <= all.size() ? all[nth - 1] : std::string("(none)");
  };
  // Exactly one temporary folder is made per run.
  ASSERT_EQ(p.createdFolders.size(), 1u);
  const std::string folder = p.createdFolders[0];
  // Listed, shared for reading and writing, as a folder, not followed.
  EXPECT_EQ(args("CreateFileA", 2), folder + ",20081,3,3,2200000");
  // New, shared for reading only while written; then held for reading.
  const std::string program = folder + "\\LDQDAA66D2B.tmp";
  EXPECT_EQ(args("CreateFileA", 3), program + ",40000080,1,1,80");
  EXPECT_EQ(args("CreateFileA", 4), program + ",80000000,1,3,80");
  // The file deleted is the same program that was written and held.
  EXPECT_EQ(args("DeleteFileA", 1), program);
  EXPECT_EQ(args("RemoveDirectoryA", 1), folder);
  // The loader pauses 1500 ms after the program ends and before deleting its file.
  EXPECT_EQ(args("Sleep", 1), "1500");
  // The wait is on one handle, the started process.
  EXPECT_EQ(args("MsgWaitForMultipleObjects", 1).substr(0, 2), "1,");
  EXPECT_NE(args("MsgWaitForMultipleObjects", 1).find(",0,ffffffff,ff"), std::string::npos);
  ASSERT_EQ(p.started.size(), 1u);
  // The program is started with a null application name, no inherited handles and no creation
  // flags.
  EXPECT_TRUE(p.started[0].applicationNameNull);
  EXPECT_FALSE(p.started[0].inheritHandles);
  EXPECT_EQ(p.started[0].creationFlags, 0u);
  // The startup block has its size field set to 68 and every other byte zero.
  EXPECT_EQ(p.started[0].startup.cb, 68u);
  EXPECT_TRUE(std::all_of(std::begin(p.started[0].startup.rest),
                          std::end(p.started[0].startup.rest), [](auto b) { return b == 0; }));
}

TEST(Extraction, HandOverCommandLine) {
  struct Case {
    // The expected line is the program path, "/SL", the own path quoted when it holds a space, the
    // two data offsets, one space, and the rest of the own command line after its first argument
    // with leading blanks removed; "inst.exe" alone leaves just that space, and trailing blanks
    // are kept.
    std::string ownPath, commandLine, expectedTail;
  } cases[] = {
      {"C:\\Setup\\inst.exe", "inst.exe /SP- /x", " /SP- /x"},
      {"C:\\Setup\\inst.exe", "inst.exe", " "},
      {"C:\\Mes fichiers\\inst.exe", "\"C:\\Mes fichiers\\inst.exe\"  a\t\"b c\"  ",
       " a\t\"b c\"  "},
  };
  for (const auto& c : cases) {
    Spec spec = fixtures::SoundSpec();
    FakePlatform p;
    // The folder with a space must exist in the fake for the quoted-path case.
    p.folders.insert("C:\\Mes fichiers");
    p.moduleFileName = c.ownPath;
    p.commandLine = c.commandLine;
    authoring::InstallerLayout layout;
    // The builder writes into layout the offsets it gave the setup data, which the line must
    // carry.
    fixtures::Install(p, authoring::BuildInstaller(spec, &layout));
    core::LoaderMain(p);
    ASSERT_EQ(p.started.size(), 1u);
    ASSERT_EQ(p.createdFolders.size(), 1u);
    const std::string quoted =
        c.ownPath.find(' ') != std::string::npos ? "\"" + c.ownPath + "\"" : c.ownPath;
    const std::string expected = p.createdFolders[0] + "\\LDQDAA66D2B.tmp /SL " + quoted + " " +
                                 std::to_string(layout.SetupDataOffset) + " " +
                                 std::to_string(layout.SecondaryDataOffset) +
                                 (c.expectedTail == " " ? " " : c.expectedTail);
    EXPECT_EQ(p.started[0].commandLine, expected);
  }
}

TEST(Extraction, NegativeSecondaryOffsetIsHandedOnAsItIs) {
  Spec spec = fixtures::SoundSpec();
  // A negative offset is formatted into the line unchanged, not rejected.
  spec.table.SecondaryDataOffset = -42;
  FakePlatform p = Prepared(spec);
  core::LoaderMain(p);
  ASSERT_EQ(p.started.size(), 1u);
  EXPECT_NE(p.started[0].commandLine.find(" -42 "), std::string::npos);
}

TEST(Extraction, FailuresShowOneBoxAndLeaveNoTemporaryFile) {
  struct Case {
    const char* name;
    std::function<void(Spec&)> bend;
    std::function<void(FakePlatform&)> setup;
    // Each case either bends the spec before building or sets up the platform after installing,
    // and names the box text it expects.
    std::string text;  // the box text, or its beginning when it ends in '*'
  };
  // Cases that change only one side leave the other untouched with these.
  auto none = [](Spec&) {};
  auto noSetup = [](FakePlatform&) {};
  // A stream cut 10 bytes short shows as a zlib internal error rather than damage. A failing write
  // reports the platform's own code, while a write that returns fewer bytes maps to code 101,
  // "Disk full". The third CreateFileA is the program's creation and the second the folder's open.
  // A program whose first byte is 'X' makes CreateProcessW fail in the fake with 193. The last
  // case shows that a failing close's error replaces the pending checksum failure.
  const Case cases[] = {
      {"program size one short", [](Spec& s) { s.table.ProgramSize = int(s.program.size()) - 1; },
       noSetup, kDamaged},
      {"wrong adler", [](Spec& s) { s.table.ProgramAdler = 7; }, noSetup, kDamaged},
      {"corrupt stream",
       [](Spec& s) {
         auto stream = authoring::ZlibCompress(s.program);
         stream[stream.size() / 2] ^= 0x55;
         stream[stream.size() / 2 + 1] ^= 0xAA;
         s.programStream = stream;
       },
       noSetup, kDamaged},
      {"packed size shorter than the stream",
       [](Spec& s) {
         s.table.ProgramPackedSize = int(authoring::ZlibCompress(s.program).size()) - 10;
       },
       noSetup, "zlib: Internal error. Code -5."},
      {"program offset beyond the end", [](Spec& s) { s.table.ProgramOffset = 0x7FFF0000; },
       noSetup, "Read beyond end of file."},
      {"negative program offset", [](Spec& s) { s.table.ProgramOffset = -1; }, noSetup,
       "I/O error 131."},
      {"full disk", none, [](FakePlatform& p) { p.diskCapacity = 1000; }, "I/O error 112."},
      {"short write", none, [](FakePlatform& p) { p.ShortNth("WriteFile", 1, 10); }, "Disk full."},
      {"temporary file cannot be created", none,
       [](FakePlatform& p) { p.FailNth("CreateFileA", 3, 5); }, "File access denied."},
      {"hand-over line too long", none,
       [](FakePlatform& p) { p.commandLine = "inst.exe " + std::string(4070, 'x'); },
       "Format result longer than 4096 characters."},
      {"program cannot be started", [](Spec& s) { s.program[0] = 'X'; }, noSetup,
       std::string(core::kRunFailedText) +
           ".\r\n\r\nErreur 193: %1 is not a valid Win32 application."},
      {"private folder not opened", none, [](FakePlatform& p) { p.FailNth("CreateFileA", 2, 5); },
       std::string(core::kTempFileFailedText) + ".\r\n\r\nErreur 5: Access is denied."},
      // Not the current folder: no folder is made at all. The code is the
      // last failed lookup's.
      {"no temporary folder", none,
       [](FakePlatform& p) {
         p.environment.clear();
         p.FailNth("GetWindowsDirectoryA", 1, platform::kErrorAccessDenied);
       },
       std::string(core::kTempFileFailedText) + ".\r\n\r\nErreur 5: Access is denied."},
      // The first close is the token's, the second the temporary file's
      // (the folder stays open).
      {"close of the temporary file replaces the checksum failure",
       [](Spec& s) { s.table.ProgramAdler = 7; },
       [](FakePlatform& p) { p.FailNth("CloseHandle", 2, 5); }, "File access denied."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Spec spec = fixtures::SoundSpec(100000);
    c.bend(spec);
    FakePlatform p = Prepared(spec);
    c.setup(p);
    // Every failure returns kExitFailed with exactly one box, no temporary leftovers and no open
    // handles; Sleep is never called because the pause follows only a started program.
    EXPECT_EQ(core::LoaderMain(p), core::kExitFailed);
    ASSERT_EQ(p.boxes.size(), 1u);
    EXPECT_EQ(p.boxes[0].text, c.text);
    EXPECT_EQ(p.boxes[0].caption, "Erreur");
    EXPECT_FALSE(TempFilesLeft(p));
    EXPECT_EQ(p.OpenHandleCount(), 0u);
    EXPECT_EQ(p.CountCalls("Sleep"), 0);
    const std::string name = c.name;
    // Only a file made is deleted: none before the seek, or when its
    // creation fails.
    const bool named = name != "private folder not opened" && name != "no temporary folder" &&
                       name != "negative program offset" &&
                       name != "temporary file cannot be created";
    EXPECT_EQ(p.CountCalls("DeleteFileA"), named ? 1 : 0);
    // RemoveDirectoryA is tried in every case except the one where no folder was made.
    EXPECT_EQ(p.CountCalls("RemoveDirectoryA"), name == "no temporary folder" ? 0 : 1);
    EXPECT_TRUE(p.started.empty());
  }
}

TEST(Extraction, LargerProgramSizeWithMatchingAdlerRuns) {
  Spec spec = fixtures::SoundSpec();
  // A table size 1000 above the true size still runs, while one byte short is reported as damage.
  spec.table.ProgramSize = static_cast<std::int32_t>(spec.program.size()) + 1000;
  FakePlatform p = Prepared(spec);
  core::LoaderMain(p);
  EXPECT_TRUE(p.boxes.empty());
  EXPECT_EQ(p.started.size(), 1u);
}

TEST(Extraction, AFileStillInUseStaysQuietlyAndSoDoesItsFolder) {
  FakePlatform p = Prepared(fixtures::SoundSpec());
  std::string program;
  p.onCreateProcess = [&](FakePlatform& f, const fake::StartedProcess& s) {
    // The text before the first space of the started command line is taken as the program path.
    program = s.commandLine.substr(0, s.commandLine.find(' '));
    // Marking it undeletable makes the later DeleteFileA fail, which shows no box.
    f.undeletablePaths.insert(program);
  };
  core::LoaderMain(p);
  EXPECT_TRUE(p.boxes.empty());
  EXPECT_TRUE(p.files.count(program));
  EXPECT_EQ(p.CountCalls("RemoveDirectoryA"), 0);  // not empty: not tried
  // Every folder created is still there, so removal of the non-empty folder was skipped.
  EXPECT_EQ(p.TemporaryFoldersLeft(), p.createdFolders);
}

TEST(RunAndWait, PumpsEveryMessageBeforeEachWait) {
  FakePlatform p = Prepared(fixtures::SoundSpec());
  // Two messages are queued before the first wait, and the three waits report input, input, then
  // the process's end.
  p.queue = {platform::TMessage{0, 0x0400, 0, 0, 0, 0, 0},
             platform::TMessage{0, 0x0012 /* WM_QUIT */, 0, 0, 0, 0, 0}};
  p.waitResults = {1, 1, 0};
  int posted = 0;
  // Each wait posts one more message, so the first wait queues 401, the second 402, and 403 is
  // posted by the last wait but never pumped.
  p.onWait = [&](FakePlatform& f) {
    f.queue.push_back(
        platform::TMessage{0, static_cast<std::uint32_t>(0x0401 + posted++), 0, 0, 0, 0, 0});
  };
  core::LoaderMain(p);
  const std::vector<std::string> expected = {"Translate:400", "Dispatch:400",  "Translate:12",
                                             "Dispatch:12",   "Translate:401", "Dispatch:401",
                                             "Translate:402", "Dispatch:402"};
  // WM_QUIT is translated and dispatched like any other message and does not end the loop.
  EXPECT_EQ(p.dispatched, expected);
  EXPECT_EQ(p.CountCalls("MsgWaitForMultipleObjects"), 3);
  // The single pause follows the wait that reported the process's end.
  EXPECT_EQ(p.CountCalls("Sleep"), 1);
  EXPECT_EQ(p.OpenHandleCount(), 0u);
}

TEST(RunAndWait, AWaitThatFailsIsTheRunFailure) {
  // Anything but the process's end or input: the program may still be
  // running, so no pause; the file is deleted if it can be.
  for (std::uint32_t result : {0xFFFFFFFFu, 0x102u, 0x80u, 2u}) {
    SCOPED_TRACE(result);
    FakePlatform p = Prepared(fixtures::SoundSpec());
    // Only this case sets an error code, 6, so the other results show "Erreur 0: ".
    if (result == platform::kWaitFailed)
      p.FailNth("MsgWaitForMultipleObjects", 1, platform::kErrorInvalidHandle);
    else
      p.waitResults = {result};
    EXPECT_EQ(core::LoaderMain(p), core::kExitFailed);
    EXPECT_EQ(p.CountCalls("MsgWaitForMultipleObjects"), 1);
    EXPECT_EQ(p.CountCalls("Sleep"), 0);
    EXPECT_EQ(p.CountCalls("GetExitCodeProcess"), 0);
    // Although the program may still run, deleting its file is tried once.
    EXPECT_EQ(p.CountCalls("DeleteFileA"), 1);
    EXPECT_EQ(p.OpenHandleCount(), 0u);
    ASSERT_EQ(p.boxes.size(), 1u);
    const std::string code = result == platform::kWaitFailed ? "6: " : "0: ";
    EXPECT_EQ(
        p.boxes[0].text.rfind(std::string(core::kRunFailedText) + ".\r\n\r\nErreur " + code, 0),
        0u);
  }
}

TEST(ExitCode, TellsWhatHappened) {
  struct Case {
    const char* name;
    std::function<void(FakePlatform&)> setup;
    int exitCode;
    std::size_t boxes;
  } const cases[] = {
      {"the program's own code", [](FakePlatform& p) { p.exitCode = 42; }, 42, 0},
      {"a crash code of the program", [](FakePlatform& p) { p.exitCode = 0xC0000005u; },
       static_cast<int>(0xC0000005u), 0},
      {"a failure box", [](FakePlatform& p) { p.FailNth("GetKernelObjectSecurity", 1, 5); },
       core::kExitFailed, 1},
      {"the exit code cannot be read",
       [](FakePlatform& p) { p.FailNth("GetExitCodeProcess", 1, 6); }, core::kExitFailed, 1},
      {"declined",
       [](FakePlatform& p) {
         // An installer built with the third argument false shows a MessageBoxA question;
         // answering No returns kExitDeclined with that one box.
         fixtures::Install(p, authoring::BuildInstaller(fixtures::SoundSpec(3000, "P", false)));
         p.boxAnswers = {platform::kIdNo};
       },
       core::kExitDeclined, 1},
      {"Win32s", [](FakePlatform& p) { p.platformId = 0; }, core::kExitFailed, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform p = Prepared(fixtures::SoundSpec());
    c.setup(p);
    EXPECT_EQ(core::LoaderMain(p), c.exitCode);
    EXPECT_EQ(p.boxes.size(), c.boxes);
    EXPECT_EQ(p.OpenHandleCount(), 0u);
  }
}

TEST(OwnFile, OneOpenDenyingWritesHeldFromTheCheckUntilTheProgramHasEnded) {
  FakePlatform p = Prepared(fixtures::SoundSpec(3000, "P", false));
  const std::string own = p.moduleFileName;
  bool openAtQuestion = false, openAtStart = false, openAtEnd = false;
  // What the setup program can do with its installer meanwhile.
  bool readsIt = false, writesIt = true, sharesNothing = true;
  // onCall fires before and after each recorded call; only the after-side is used to sample
  // whether the installer is open at the question and at the exit-code read.
  p.onCall = [&](bool begins) {
    if (begins) return;
    const std::string& name = p.calls.back().name;
    if (name == "MessageBoxA") openAtQuestion = p.IsOpen(own);
    if (name == "GetExitCodeProcess") openAtEnd = p.IsOpen(own);
  };
  p.onCreateProcess = [&](FakePlatform& f, const fake::StartedProcess&) {
    openAtStart = f.IsOpen(own);
    // Tries one open with the given access and share mode and closes it at once if it succeeds.
    auto opens = [&](std::uint32_t access, std::uint32_t share) {
      const platform::THandle h = f.CreateFileA(own.c_str(), access, share, platform::kOpenExisting,
                                                platform::kFileAttributeNormal);
      if (h == platform::kInvalidHandle) return false;
      f.CloseHandle(h);
      return true;
    };
    // Reading succeeds with either share mode, since the loader's handle reads and shares reading.
    readsIt = opens(platform::kGenericRead, platform::kFileShareRead) &&
              opens(platform::kGenericRead, platform::kFileShareRead | platform::kFileShareWrite);
    // Writing fails because the loader's handle does not share writing.
    writesIt = opens(platform::kGenericRead | platform::kGenericWrite,
                     platform::kFileShareRead | platform::kFileShareWrite);
    // Sharing nothing fails because the loader already holds read access.
    sharesNothing = opens(platform::kGenericRead, 0);
  };
  EXPECT_EQ(core::LoaderMain(p), 0);
  ASSERT_EQ(p.started.size(), 1u);
  std::vector<std::string> opens;
  // Only opens of the installer's own path are kept; the first of them is the loader's hold.
  for (const auto& args : p.ArgsOf("CreateFileA"))
    if (args.rfind(own + ",", 0) == 0) opens.push_back(args);
  // GENERIC_READ, FILE_SHARE_READ only, OPEN_EXISTING; then the program's.
  ASSERT_FALSE(opens.empty());
  EXPECT_EQ(opens[0], own + ",80000000,1,3,80");
  EXPECT_TRUE(openAtQuestion);
  EXPECT_TRUE(openAtStart);
  EXPECT_TRUE(openAtEnd);
  EXPECT_TRUE(readsIt);
  EXPECT_FALSE(writesIt);
  EXPECT_FALSE(sharesNothing);
  EXPECT_EQ(p.OpenHandleCount(), 0u);
}

TEST(OwnFile, AFileThatIsNotTheRunningImageIsNotRead) {
  // Renamed away after the start, another installer in its place: its
  // payload is never looked at, nor its program started.
  FakePlatform p = Prepared(fixtures::SoundSpec());
  // The file opened by path is then not the running image, which is reported as damage.
  p.imageReplaced = true;
  EXPECT_EQ(core::LoaderMain(p), core::kExitFailed);
  ASSERT_EQ(p.boxes.size(), 1u);
  EXPECT_EQ(p.boxes[0].text, kDamaged);
  EXPECT_EQ(p.CountCalls("ReadFile"), 0);
  EXPECT_TRUE(p.started.empty());
  EXPECT_EQ(p.OpenHandleCount(), 0u);
  // The check fails before the size is asked for or any payload byte is read.
  EXPECT_EQ(p.CountCalls("GetFileSize"), 0);
  // The image check runs after the installer has been opened by its path.
  EXPECT_GT(p.IndexOf("IsOwnImageFile"), p.IndexOf("CreateFileA", p.moduleFileName));
}

TEST(Extraction, AProgramChangedBeforeItIsHeldNeverStarts) {
  // Another process opened the written file for writing as the writer
  // closed it, changed it and let it go: the hold then succeeds on the same
  // file, so only its bytes tell.
  struct Case {
    const char* name;
    std::function<void(fake::Bytes&)> change;
  } const cases[] = {
      {"a byte changed", [](fake::Bytes& b) { b[b.size() / 2] ^= 1; }},
      {"the last byte changed", [](fake::Bytes& b) { b.back() ^= 0x80; }},
      {"one byte more", [](fake::Bytes& b) { b.push_back(0); }},
      {"one byte fewer", [](fake::Bytes& b) { b.pop_back(); }},
      {"another program", [](fake::Bytes& b) { b.assign(b.size(), 'M'); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform p = Prepared(fixtures::SoundSpec(150000));
    bool changed = false;
    p.onCall = [&](bool begins) {
      // Acts once, after a call ends, and only on a close.
      if (begins || changed || p.calls.back().name != "CloseHandle") return;
      // The writer's close: the program exists and nobody holds it.
      for (const auto& args : p.ArgsOf("CreateFileA")) {
        const std::string program = args.substr(0, args.find(','));
        // A file made with the writer's arguments that nobody holds any more is the program just
        // closed.
        if (args.find(",40000080,1,1,80") != std::string::npos && !p.IsOpen(program)) {
          // Changing the bytes at this point lets the later hold succeed on the changed file.
          c.change(p.files.at(program));
          changed = true;
        }
      }
    };
    EXPECT_EQ(core::LoaderMain(p), core::kExitFailed);
    ASSERT_EQ(p.boxes.size(), 1u);
    // The mismatch is reported as a run failure with code 5, and the program is never started.
    EXPECT_EQ(p.boxes[0].text,
              std::string(core::kRunFailedText) + ".\r\n\r\nErreur 5: Access is denied.");
    EXPECT_TRUE(p.started.empty());
    EXPECT_FALSE(TempFilesLeft(p));
    EXPECT_EQ(p.OpenHandleCount(), 0u);
  }
}

}  // namespace
