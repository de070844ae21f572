// The main sequence: start-up, the Win32s refusal, the own file, the table
// and identifier checks, and one box for every failure.
#include <gtest/gtest.h>

#include "core/ErrorReport.h"
#include "core/Exceptions.h"
#include "core/SetupLdr.h"
#include "core/Struct.h"
#include "support/Fixtures.h"

namespace {

using fake::FakePlatform;

// The box text every damaged-payload case expects; comparing with the shared constant keeps these
// tests in step with the loader's own wording.
const std::string kDamaged = core::kDamagedFilesText;

// Outcome of one loader run: the exit code plus a copy of every box the fake platform recorded, in
// the order shown.
struct RunResult {
  int exitCode;
  std::vector<fake::Box> boxes;
};

// Runs the loader once; the boxes are copied after it returns, so they hold every box shown up to
// the exit.
RunResult RunLoader(FakePlatform& p) {
  int code = core::LoaderMain(p);
  return {code, p.boxes};
}

// Builds a fresh fake whose own module file holds the installer built from the spec, so no test
// sees another's files, calls or boxes.
FakePlatform WithInstaller(const authoring::InstallerSpec& spec) {
  FakePlatform p;
  fixtures::Install(p, authoring::BuildInstaller(spec));
  return p;
}

// Only the first two recorded calls are pinned: library search is restricted before anything else,
// and the version is asked right after.
TEST(MainSequence, HardeningComesFirst) {
  FakePlatform p = WithInstaller(fixtures::SoundSpec());
  RunLoader(p);
  ASSERT_FALSE(p.calls.empty());
  EXPECT_EQ(p.calls[0].name, "RestrictLibrarySearch");
  EXPECT_EQ(p.calls[1].name, "GetVersionExA");
}

TEST(MainSequence, Win32sGetsOnlyTheRefusalBox) {
  // Both ways of being taken for Win32s, a version query failing with error 87 or a platform id of
  // 0, must show the same single refusal box and exit before the own path is asked or any file is
  // opened.
  for (bool versionFails : {false, true}) {
    FakePlatform p = WithInstaller(fixtures::SoundSpec());
    if (versionFails)
      p.FailNth("GetVersionExA", 1, 87);
    else
      p.platformId = 0;
    RunResult r = RunLoader(p);
    EXPECT_EQ(r.exitCode, core::kExitFailed);
    ASSERT_EQ(r.boxes.size(), 1u);
    EXPECT_EQ(r.boxes[0].text, "Ce programme ne fonctionne pas avec Win32s.");
    EXPECT_EQ(r.boxes[0].caption, "Erreur");
    EXPECT_EQ(r.boxes[0].style, 0x10u);
    EXPECT_EQ(p.CountCalls("CreateFileA"), 0);
    EXPECT_EQ(p.CountCalls("GetModuleFileNameA"), 0);
  }
}

TEST(MainSequence, SoundPayloadPassesItsChecksQuietly) {
  FakePlatform p = WithInstaller(fixtures::SoundSpec());
  RunResult r = RunLoader(p);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(r.boxes.empty());
  EXPECT_EQ(p.OpenHandleCount(), 0u);
  // The own file is opened for reading, shared for reading only, existing
  // only, right after its path is read (the wide form compared first).
  ASSERT_GE(p.CountCalls("CreateFileA"), 1);
  // The path read by call 4 is the one opened by call 5, with nothing in between.
  EXPECT_EQ(p.calls[4].name, "GetModuleFileNameA");
  EXPECT_EQ(p.calls[5].name, "CreateFileA");
  EXPECT_EQ(p.calls[5].args, "C:\\Setup\\inst.exe,80000000,1,3,80");
}

// Each bend of the payload and the box it must end in.
TEST(MainSequence, DamagedPayloadsShowTheirOneBox) {
  using Spec = authoring::InstallerSpec;
  // One damage case: a label for the trace, a change made to the spec before the build, and the
  // box text the run must end in.
  struct Case {
    const char* name;
    std::function<void(Spec&)> bend;
    std::string text;
  };
  // Gives a bend that flips the lowest bit of byte i of the table identifier, so the built
  // identifier differs from the expected one in exactly one bit.
  auto tableIdByte = [](int i) {
    return [i](Spec& s) {
      auto id = core::kTableId;
      id[i] ^= 0x01;
      s.table.TableId = id;
    };
  };
  // Identifier, trailing-byte and setup-data-id damage all end in the damaged-files box; only the
  // two setup-data offsets get as far as reading the file and show its own messages instead.
  const Case cases[] = {
      {"table id first byte", tableIdByte(0), kDamaged},
      {"table id byte 0x87", tableIdByte(8), kDamaged},
      {"table id last byte", tableIdByte(11), kDamaged},
      {"table id zeroed tail",
       [](Spec& s) {
         auto id = core::kTableId;
         id[8] = id[9] = id[10] = id[11] = 0;
         s.table.TableId = id;
       },
       kDamaged},
      {"byte appended behind the table", [](Spec& s) { s.trailing = {0}; }, kDamaged},
      {"setup data id last byte",
       [](Spec& s) {
         auto id = core::kSetupDataId;
         id[7] = 0x1B;
         s.setupDataId = id;
       },
       kDamaged},
      {"setup data id zero byte",
       [](Spec& s) {
         auto id = core::kSetupDataId;
         id[3] = 0;
         s.setupDataId = id;
       },
       kDamaged},
      {"setup data offset beyond the end", [](Spec& s) { s.table.SetupDataOffset = 0x7FFFFFF0; },
       "Read beyond end of file."},
      {"setup data offset negative", [](Spec& s) { s.table.SetupDataOffset = -8; },
       "I/O error 131."},
  };
  // Each case builds its own spec, installer and platform, and SCOPED_TRACE names the case in any
  // failure message.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Spec spec = fixtures::SoundSpec();
    c.bend(spec);
    FakePlatform p = WithInstaller(spec);
    RunResult r = RunLoader(p);
    EXPECT_EQ(r.exitCode, core::kExitFailed);
    ASSERT_EQ(r.boxes.size(), 1u);
    EXPECT_EQ(r.boxes[0].text, c.text);
    EXPECT_EQ(r.boxes[0].caption, "Erreur");
    // Even on failure every handle the loader opened must be closed again.
    EXPECT_EQ(p.OpenHandleCount(), 0u);
  }
}

// TotalLength must match the file size exactly: for a built file of N bytes, both N-1 and N+1 end
// in the damaged box.
TEST(MainSequence, TotalLengthOffByOneEitherWay) {
  for (int delta : {-1, 1}) {
    auto spec = fixtures::SoundSpec();
    auto size = authoring::BuildInstaller(spec).size();
    // The spec is built once only to measure it; the field is then set from that length before the
    // real build.
    spec.table.TotalLength = static_cast<std::int32_t>(size) + delta;
    FakePlatform p = WithInstaller(spec);
    RunResult r = RunLoader(p);
    ASSERT_EQ(r.boxes.size(), 1u);
    EXPECT_EQ(r.boxes[0].text, kDamaged);
  }
}

// Failures of the own file itself, from finding its path to the first read; each must show one
// box, close every handle and start no program.
TEST(MainSequence, OwnFileProblems) {
  struct Case {
    const char* name;
    std::function<void(FakePlatform&)> setup;
    std::string text;
  };
  // The 39-byte file and the 39-byte short read differ in where they fail: the first ends in I/O
  // error 131, the second in the end-of-file message.
  const Case cases[] = {
      {"no payload: the loader alone",
       [](FakePlatform& p) { p.files[p.moduleFileName] = fixtures::ProgramBytes(70000); },
       kDamaged},
      {"empty file", [](FakePlatform& p) { p.files[p.moduleFileName] = {}; }, "I/O error 131."},
      {"shorter than the table",
       [](FakePlatform& p) { p.files[p.moduleFileName] = fake::Bytes(39, 1); }, "I/O error 131."},
      {"missing", [](FakePlatform& p) { p.files.erase(p.moduleFileName); }, "File not found."},
      {"held without sharing", [](FakePlatform& p) { p.lockedPaths.insert(p.moduleFileName); },
       "I/O error 32."},
      {"access denied", [](FakePlatform& p) { p.FailRun("CreateFileA", 1, 1000, 5); },
       "File access denied."},
      // No path, or one cut to fit the buffer (another file's): nothing is
      // opened by it. A path too long for the ANSI calls is taken in its
      // short form; without one, the own folder's box.
      {"own path not known", [](FakePlatform& p) { p.FailNth("GetModuleFileNameA", 1, 5); },
       "File access denied."},
      {"wide own path not known", [](FakePlatform& p) { p.FailNth("GetModuleFileNameW", 1, 5); },
       "File access denied."},
      {"own path cut, no short form",
       [](FakePlatform& p) {
         // The bytes are copied before the name changes, since the map is keyed by the old name.
         // The new path has 263 characters (3 + 256 + 4), and the installer is stored under its
         // first 260 only, so only an open of the cut path would find it; the own-folder box shows
         // that path is not used.
         const fake::Bytes installer = p.files[p.moduleFileName];
         p.moduleFileName = "C:\\" + std::string(256, 'x') + ".exe";
         p.files[p.moduleFileName.substr(0, 260)] = installer;
       },
       core::kOwnFolderNameText},
      {"unreadable medium", [](FakePlatform& p) { p.FailNth("ReadFile", 1, 23); }, "I/O error 23."},
      {"short table read", [](FakePlatform& p) { p.ShortNth("ReadFile", 1, 39); },
       "Read beyond end of file."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform p = WithInstaller(fixtures::SoundSpec());
    c.setup(p);
    RunResult r = RunLoader(p);
    EXPECT_EQ(r.exitCode, core::kExitFailed);
    ASSERT_EQ(r.boxes.size(), 1u);
    EXPECT_EQ(r.boxes[0].text, c.text);
    EXPECT_EQ(p.OpenHandleCount(), 0u);
    // No program may be started when the own file fails.
    EXPECT_TRUE(p.started.empty());
  }
}

// The trailing byte makes the table check fail, yet the first CloseHandle failing with error 5
// turns the one box into the access-denied message, and the handle still counts as closed.
TEST(MainSequence, AFailingCloseReplacesTheFailureUnderWay) {
  auto spec = fixtures::SoundSpec();
  spec.trailing = {1};  // the table check fails first
  FakePlatform p = WithInstaller(spec);
  p.FailNth("CloseHandle", 1, 5);
  RunResult r = RunLoader(p);
  ASSERT_EQ(r.boxes.size(), 1u);
  EXPECT_EQ(r.boxes[0].text, "File access denied.");
  EXPECT_EQ(p.OpenHandleCount(), 0u);
}

TEST(MainSequence, OutOfMemoryInTheErrorBoxEndsInTheLastResort) {
  // The last-resort path: a failure that escapes the error scope's handler.
  struct Throwing : FakePlatform {
    // Counts MessageBoxA calls so that only the first one throws; any later box goes to the base
    // and is recorded.
    int boxesSeen = 0;
    int MessageBoxA(const char* text, const char* caption, std::uint32_t style) override {
      // The error box for the damaged file throws before it is recorded, so the single recorded
      // box must be the last-resort one.
      if (++boxesSeen == 1) core::RaiseOutOfMemory();
      return FakePlatform::MessageBoxA(text, caption, style);
    }
  } p;
  auto spec = fixtures::SoundSpec();
  spec.trailing = {1};
  fixtures::Install(p, authoring::BuildInstaller(spec));
  // The last resort exits with 1 and shows its own caption with the exception's class name and
  // message.
  EXPECT_EQ(core::LoaderMain(p), 1);
  ASSERT_EQ(p.boxes.size(), 1u);
  EXPECT_EQ(p.boxes[0].caption, "Application Error");
  EXPECT_EQ(p.boxes[0].text, "EOutOfMemory: Out of memory");
}

}  // namespace
