// Runs where no one can answer a box: the process's window station is not
// visible (a service, a deployment agent). No box is shown; what it would
// have said goes to the Application event log, and the run ends with the
// exit code and the cleanups it has where someone can answer.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/SetupLdr.h"
#include "support/Fixtures.h"
#include "support/failfast/FailFastCore.h"

namespace {

using fake::FakePlatform;

const std::string kDamaged =
    "Les fichiers d'installation sont endommag\xE9s. "
    "Veuillez vous procurer une nouvelle copie du programme.";
const std::string kNotAsked =
    "Question non pos\xE9"
    "e: personne ne peut r\xE9"
    "pondre dans cette session. "
    "R\xE9"
    "ponse: Non. /SP- omet la question.";

struct Scenario {
  const char* name;
  authoring::InstallerSpec spec;
  std::function<void(FakePlatform&)> setUp;
};

FakePlatform Prepared(const Scenario& s, bool visible) {
  FakePlatform p;
  fixtures::Install(p, authoring::BuildInstaller(s.spec));
  if (s.setUp) s.setUp(p);
  if (!visible) p.stationFlags = 0;
  return p;
}

// Each entry as "source|type|category|id|string|string...".
std::vector<std::string> Logged(const FakePlatform& p) {
  std::vector<std::string> out;
  for (const auto& e : p.events) {
    std::string line = e.source + "|" + std::to_string(e.type) + "|" + std::to_string(e.category) +
                       "|" + std::to_string(e.id);
    for (const auto& s : e.strings) line += "|" + s;
    out.push_back(line);
  }
  return out;
}

// The calls of a run before its box, or the entry in its place: they must
// not depend on whether anyone can answer.
std::vector<std::string> CallsBeforeTheBox(const FakePlatform& p) {
  std::vector<std::string> out;
  for (const auto& c : p.calls) {
    if (c.name == "GetProcessWindowStation") break;
    out.push_back(c.name + "(" + c.args + ")");
  }
  return out;
}

// Runs the core built with exceptions on p and the one built as the stub
// is, without them, on twin; both must do the same.
int RunBothBuilds(FakePlatform& p, FakePlatform& twin) {
  const int exitCode = core::LoaderMain(p);
  EXPECT_EQ(failfast::LoaderMain(twin), exitCode) << "the build without exceptions";
  EXPECT_EQ(twin.CallNames(), p.CallNames()) << "the build without exceptions";
  EXPECT_EQ(Logged(twin), Logged(p)) << "the build without exceptions";
  return exitCode;
}

// Every kind of failure, where no one can answer, is logged with the text
// its box shows where someone can: after the same calls, the cleanups
// included, with the same exit code.
TEST(Unattended, EveryFailureIsLoggedWithItsBoxText) {
  auto damagedProgram = fixtures::SoundSpec();
  damagedProgram.table.ProgramAdler = 0x12345678;
  auto cutTable = fixtures::SoundSpec();
  cutTable.trailing = {1};
  const Scenario scenarios[] = {
      {"damaged program", damagedProgram, nullptr},
      {"damaged table", cutTable, nullptr},
      {"own file missing", fixtures::SoundSpec(),
       [](FakePlatform& p) { p.files.erase("C:\\Setup\\inst.exe"); }},
      {"private folder not opened", fixtures::SoundSpec(),
       [](FakePlatform& p) { p.FailNth("GetFileInformationByHandle", 1, 5); }},
      {"program cannot start", fixtures::SoundSpec(),
       [](FakePlatform& p) { p.FailNth("CreateProcessW", 1, 193); }},
      {"wait fails after the start", fixtures::SoundSpec(),
       [](FakePlatform& p) { p.FailNth("MsgWaitForMultipleObjects", 1, 6); }},
      {"hand-over line too long", fixtures::SoundSpec(),
       [](FakePlatform& p) { p.commandLine += " " + std::string(5000, 'x'); }},
      {"Win32s", fixtures::SoundSpec(), [](FakePlatform& p) { p.platformId = 0; }},
  };
  for (const Scenario& s : scenarios) {
    SCOPED_TRACE(s.name);
    FakePlatform attended = Prepared(s, true);
    const int attendedExit = core::LoaderMain(attended);
    ASSERT_EQ(attended.boxes.size(), 1u);
    EXPECT_TRUE(attended.events.empty());

    FakePlatform p = Prepared(s, false);
    FakePlatform twin = Prepared(s, false);
    EXPECT_EQ(RunBothBuilds(p, twin), core::kExitFailed);
    EXPECT_EQ(attendedExit, core::kExitFailed);
    EXPECT_EQ(p.CountCalls("MessageBoxA"), 0);
    EXPECT_EQ(Logged(p), std::vector<std::string>{"inst.exe|1|0|1|" + attended.boxes[0].text});
    // The same calls, the cleanups included, then the entry last, as the
    // box is shown last.
    const auto before = CallsBeforeTheBox(p);
    EXPECT_EQ(before, CallsBeforeTheBox(attended));
    const auto names = p.CallNames();
    EXPECT_EQ(
        std::vector<std::string>(names.begin() + static_cast<long>(before.size()), names.end()),
        (std::vector<std::string>{"GetProcessWindowStation", "GetUserObjectInformationA",
                                  "GetModuleFileNameA", "RegisterEventSourceA", "ReportEventA",
                                  "DeregisterEventSource"}));
    EXPECT_EQ(p.OpenHandleCount(), 0u);
    EXPECT_TRUE(p.TemporaryFilesLeft().empty());
    EXPECT_TRUE(p.TemporaryFoldersLeft().empty());
  }
}

// The question is not asked: the answer is No, nothing is extracted, and the
// entry holds the question and why it was not asked. /SP- skips it.
TEST(Unattended, TheQuestionIsNotAskedAndTheAnswerIsNo) {
  const Scenario asking{"asking", fixtures::SoundSpec(3000, "Caf\xE9 2.0", false), nullptr};
  FakePlatform p = Prepared(asking, false);
  FakePlatform twin = Prepared(asking, false);
  EXPECT_EQ(RunBothBuilds(p, twin), core::kExitDeclined);
  EXPECT_EQ(p.CountCalls("MessageBoxA"), 0);
  EXPECT_TRUE(p.createdFolders.empty());
  EXPECT_TRUE(p.started.empty());
  EXPECT_EQ(p.OpenHandleCount(), 0u);
  EXPECT_EQ(Logged(p), std::vector<std::string>{"inst.exe|2|0|2|Vous allez installer Caf\xE9 2.0. "
                                                "Souhaitez-vous continuer?|" +
                                                kNotAsked});

  const Scenario skipped{"/SP-", fixtures::SoundSpec(3000, "Caf\xE9 2.0", false),
                         [](FakePlatform& f) { f.commandLine += " /SP-"; }};
  FakePlatform quiet = Prepared(skipped, false);
  EXPECT_EQ(core::LoaderMain(quiet), 0);
  EXPECT_EQ(quiet.started.size(), 1u);
  EXPECT_TRUE(quiet.events.empty());
  EXPECT_EQ(quiet.CountCalls("GetProcessWindowStation"), 0);
}

// Only a station whose flags say visible, outside session 0, has someone to
// answer; a query that fails counts as no one.
TEST(Unattended, OnlyAVisibleStationOutsideTheServicesSessionIsAsked) {
  struct Case {
    const char* name;
    std::uint32_t flags;
    const char* failing;
    bool asked;
    std::uint32_t session = 1;
  } cases[] = {
      {"visible", 1, nullptr, true},
      {"visible among other bits", 0xFFFFFFFF, nullptr, true},
      {"not visible", 0, nullptr, false},
      {"other bits only", 0xFFFFFFFE, nullptr, false},
      {"no station", 1, "GetProcessWindowStation", false},
      {"flags unknown", 1, "GetUserObjectInformationA", false},
      // Visible by its flags, seen by nobody since Windows 10 1803.
      {"session 0", 1, nullptr, false, 0},
      {"session unknown", 1, "ProcessIdToSessionId", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform p;
    fixtures::Install(p, authoring::BuildInstaller(fixtures::SoundSpec(3000, "P", false)));
    p.stationFlags = c.flags;
    p.sessionId = c.session;
    if (c.failing) p.FailNth(c.failing, 1, 5);
    p.boxAnswerDefault = platform::kIdYes;
    EXPECT_EQ(core::LoaderMain(p), c.asked ? 0 : core::kExitDeclined);
    EXPECT_EQ(p.boxes.size(), c.asked ? 1u : 0u);
    EXPECT_EQ(p.events.size(), c.asked ? 0u : 1u);
    // The flags are read from the process's own station.
    if (!c.failing) {
      EXPECT_EQ(p.ArgsOf("GetUserObjectInformationA"), std::vector<std::string>{"57a7,1,12"});
    }
    // The session is the process's own.
    if ((c.flags & 1) && (!c.failing || c.failing[0] == 'P')) {
      EXPECT_EQ(p.ArgsOf("ProcessIdToSessionId"), std::vector<std::string>{"4242"});
    }
  }
}

// A failure to write the entry changes nothing else; without its own file
// name the installer logs under a fixed source.
TEST(Unattended, EventLogFailuresChangeNothingElse) {
  struct Case {
    const char* failing;
    int nth;
    const char* source;  // null: nothing logged
  } cases[] = {
      {"RegisterEventSourceA", 1, nullptr},
      {"ReportEventA", 1, nullptr},
      {"DeregisterEventSource", 1, "inst.exe"},
      {"GetModuleFileNameA", 2, "SetupLdr"},  // the first is the own path's
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing);
    const Scenario asking{"asking", fixtures::SoundSpec(3000, "P", false),
                          [&](FakePlatform& f) { f.FailNth(c.failing, c.nth, 5); }};
    FakePlatform p = Prepared(asking, false);
    FakePlatform twin = Prepared(asking, false);
    EXPECT_EQ(RunBothBuilds(p, twin), core::kExitDeclined);
    EXPECT_EQ(p.CountCalls("MessageBoxA"), 0);
    EXPECT_TRUE(p.started.empty());
    EXPECT_EQ(p.OpenHandleCount(), 0u);
    ASSERT_EQ(p.events.size(), c.source ? 1u : 0u);
    if (c.source) {
      EXPECT_EQ(p.events[0].source, c.source);
    }
  }
}

}  // namespace
