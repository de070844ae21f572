// Fault sweeps over whole runs, of sound installers and of one whose program
// is damaged: every platform call of a run fails in turn, with several
// system error codes; then every allocation of the core fails in turn, and
// every one from the n-th on. Each run must keep the invariants (every
// handle closed, the temporary file and its private folder gone, at most
// one error box, shown after the clean-up), end with the exit code of what
// happened (0 when the program ran, 1 after a failure, 2 when the question
// was declined) and show the failure that belongs to the call that failed.
// Every run is made twice, by the core whose failures are thrown and by the
// core built with the stub's fail-fast flow: both must do exactly the same.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "core/Exceptions.h"
#include "core/SetupLdr.h"
#include "core/Texts.h"
#include "support/AllocFaults.h"
#include "support/Fixtures.h"
#include "support/failfast/FailFastCore.h"

namespace {

using fake::Call;
using fake::FakePlatform;

// Pauses allocation counting inside every call of the fake, so that only
// the core's own allocations are counted and failed, and notes how many had
// been made when each call began.
class CoreAllocationsOnly {
 public:
  explicit CoreAllocationsOnly(FakePlatform& f) {
    f.onCall = [this](bool begins) {
      if (begins) {
        if (depth_++ == 0) pause_.emplace();
        allocationsAtCall.push_back(allocfaults::Count());
      } else if (--depth_ == 0) {
        pause_.reset();
      }
    };
  }
  CoreAllocationsOnly(const CoreAllocationsOnly&) = delete;
  CoreAllocationsOnly& operator=(const CoreAllocationsOnly&) = delete;
  std::vector<long> allocationsAtCall;

 private:
  int depth_ = 0;
  std::optional<allocfaults::Pause> pause_;
};

// An installer and how the fake is set up around it.
struct Scenario {
  const char* name;
  fake::Bytes installer;
  bool asks;                // the question is asked (and answered Yes)
  bool damaged;             // the program's checksum is wrong: the run ends in that box
  bool unattended = false;  // no one can answer: every box goes to the event log
};

const std::vector<Scenario>& Scenarios() {
  static const std::vector<Scenario> all = [] {
    std::vector<Scenario> s;
    s.push_back({"quiet", authoring::BuildInstaller(fixtures::SoundSpec(3000)), false, false});
    // Three output chunks, a question, and a message while the program runs.
    s.push_back({"asking",
                 authoring::BuildInstaller(fixtures::SoundSpec(140000, "Mon Produit", false)), true,
                 false});
    auto damaged = fixtures::SoundSpec(3000);
    damaged.table.ProgramAdler = 0x12345678;
    s.push_back({"damaged program", authoring::BuildInstaller(damaged), false, true});
    // A zlib data error inside the program's stream and inside the header
    // block: each is the damaged-files failure, after zlib's own clean-up.
    auto corrupt = fixtures::SoundSpec(3000);
    auto stream = authoring::ZlibCompress(corrupt.program);
    stream[stream.size() / 2] ^= 0x55;
    stream[stream.size() / 2 + 1] ^= 0xAA;
    corrupt.programStream = stream;
    s.push_back({"corrupt stream", authoring::BuildInstaller(corrupt), false, true});
    auto badHeader = fixtures::SoundSpec(3000);
    auto block = authoring::ZlibCompress(badHeader.blocks[0].data);
    block[block.size() / 2] ^= 0x55;
    badHeader.blocks[0].stream = block;
    s.push_back({"bad header block", authoring::BuildInstaller(badHeader), false, true});
    // Where no one can answer, the same damage is logged, not shown.
    s.push_back(
        {"unattended damaged program", authoring::BuildInstaller(damaged), false, true, true});
    return s;
  }();
  return all;
}

// The codes each call fails with, what the sweep's fake says for each, and
// what a box shows: the system failure's last line, and the text of an I/O
// failure that carries the code.
struct CodeRow {
  std::uint32_t code;
  const char* systemText;  // null: the lookup fails
  const char* shown;
  const char* ioText;
};
const CodeRow kCodes[] = {
    {2, "The system cannot find the file specified.\r\n",
     "Erreur 2: The system cannot find the file specified.", "File not found."},
    {5, "Access is denied.  \r\n", "Erreur 5: Access is denied.", "File access denied."},
    {23, nullptr, "Erreur 23: ", "I/O error 23."},
    {32, "The process cannot access the file because it is being used by another process.\r\n",
     "Erreur 32: The process cannot access the file because it is being used by another "
     "process.",
     "I/O error 32."},
    {112, "There is not enough space on the disk...\r\n",
     "Erreur 112: There is not enough space on the disk.", "I/O error 112."},
    {183, nullptr, "Erreur 183: ", "I/O error 183."},
    {1117, "The request could not be performed because of an I/O device error.\r\n",
     "Erreur 1117: The request could not be performed because of an I/O device error.",
     "I/O error 1117."},
};

// The two failures that carry a system code, up to its line.
const std::string kTempFileFailed =
    "Impossible de cr\xE9"
    "er un fichier temporaire. Installation abandonn\xE9"
    "e.\r\n\r\n";
const std::string kRunFailed =
    "Impossible d'ex\xE9"
    "cuter un fichier dans le r\xE9"
    "pertoire temporaire. "
    "Installation abandonn\xE9"
    "e.\r\n\r\n";

FakePlatform Prepared(const Scenario& s) {
  FakePlatform p;
  fixtures::Install(p, s.installer);
  p.systemTexts.clear();
  for (const CodeRow& row : kCodes)
    if (row.systemText) p.systemTexts[row.code] = row.systemText;
  if (s.unattended) p.stationFlags = 0;
  if (s.asks) {
    p.waitResults = {1, 0};
    p.queue.push_back(platform::TMessage{0, 0x400, 0, 0, 0, 0, 0});
  }
  return p;
}

// The runs of the core built with exceptions (on p) and of the one built
// without them (on twin, set up the same) did exactly the same.
void ExpectSame(const FakePlatform& p, int exitCode, const FakePlatform& twin, int twinExitCode) {
  EXPECT_EQ(twinExitCode, exitCode) << "the build without exceptions";
  auto calls = [](const FakePlatform& f) {
    std::vector<std::string> out;
    for (const Call& c : f.calls) out.push_back(c.name + "(" + c.args + ")");
    return out;
  };
  auto boxes = [](const FakePlatform& f) {
    std::vector<std::string> out;
    for (const auto& b : f.boxes)
      out.push_back(b.caption + ": " + b.text + " " + std::to_string(b.style));
    return out;
  };
  auto started = [](const FakePlatform& f) {
    std::vector<std::string> out;
    for (const auto& s : f.started) out.push_back(fake::Utf8(s.commandLineW));
    return out;
  };
  EXPECT_EQ(calls(twin), calls(p)) << "the build without exceptions";
  EXPECT_EQ(boxes(twin), boxes(p)) << "the build without exceptions";
  auto events = [](const FakePlatform& f) {
    std::vector<std::string> out;
    for (const auto& e : f.events)
      for (const auto& text : e.strings) out.push_back(e.source + ": " + text);
    return out;
  };
  EXPECT_EQ(events(twin), events(p)) << "the build without exceptions";
  EXPECT_EQ(started(twin), started(p)) << "the build without exceptions";
  EXPECT_EQ(twin.OpenHandleCount(), p.OpenHandleCount()) << "the build without exceptions";
  EXPECT_EQ(twin.TemporaryFilesLeft(), p.TemporaryFilesLeft()) << "the build without exceptions";
  EXPECT_EQ(twin.TemporaryFoldersLeft(), p.TemporaryFoldersLeft())
      << "the build without exceptions";
}

// Runs both builds; returns the exit code of the one with exceptions.
int RunBothBuilds(FakePlatform& p, FakePlatform& twin) {
  const int exitCode = core::LoaderMain(p);
  ExpectSame(p, exitCode, twin, failfast::LoaderMain(twin));
  return exitCode;
}

// What a run must end in when one call fails.
struct Expectation {
  enum Kind { Runs, Refusal, ErrorBox, Quiet, NoBox } kind = Runs;
  std::string box;
  std::string tempFolder = "C:\\Temp\\";
  bool tempKept = false;    // the program file stays, and its folder with it
  bool folderKept = false;  // the private folder stays, empty
  bool started = false;     // an error box after the program's start
  bool logged = false;      // no one is taken to answer: the box goes to the event log
  // A failure waited out: one step's Sleep, then the call once more.
  bool waited = false;
};

// afterStart: the call comes after the program's start. tokenClose: it is
// the close of the process token. eventSource: it follows the station
// query, and names the event log's source. nth: the call's place among the
// calls of its name.
Expectation Expected(const Call& call, bool afterStart, bool tokenClose, bool eventSource, int nth,
                     const CodeRow& row) {
  const std::string& name = call.name;
  Expectation e;
  auto box = [&](std::string text) {
    e.kind = Expectation::ErrorBox;
    e.box = std::move(text);
    return e;
  };
  const std::string ioText = row.ioText;
  const bool sharingOrDenied =
      row.code == platform::kErrorSharingViolation || row.code == platform::kErrorAccessDenied;
  auto waitedOut = [&] {
    e.waited = true;
    return e;
  };
  // Calls whose result the loader does not use: nothing changes.
  if (name == "RestrictLibrarySearch" || name == "GetCommandLineW" || name == "SetErrorMode" ||
      name == "PeekMessageA" || name == "TranslateMessage" || name == "DispatchMessageA" ||
      name == "Sleep")
    return e;
  if (name == "GetVersionExA") {
    e.kind = Expectation::Refusal;
    return e;
  }
  // Where no one can answer: the source's name falls back to a fixed one,
  // and an entry that cannot be written is not written, with nothing else
  // changed.
  if (name == "GetModuleFileNameA" && eventSource) return e;
  if (name == "DeregisterEventSource") return e;
  if (name == "RegisterEventSourceA" || name == "ReportEventA") {
    e.kind = Expectation::NoBox;
    return e;
  }
  // The station's query fails: no one is taken to answer, so the question
  // is not asked and a failure is logged, as in the unattended scenario.
  if (name == "GetProcessWindowStation" || name == "GetUserObjectInformationA" ||
      name == "ProcessIdToSessionId") {
    e.logged = true;
    return e;
  }
  // No own path, or no view of the own file to compare with the image: the
  // own file's failure, with the call's code.
  if (name == "GetModuleFileNameA" || name == "IsOwnImageFile") return box(ioText);
  // Another program holds the installer for a moment.
  if (name == "CreateFileA" && sharingOrDenied && call.args.rfind("C:\\Setup\\inst.exe,", 0) == 0)
    return waitedOut();
  // The paths as Windows holds them: without the wide own path, the own
  // file's failure too; without a wide variable, the ANSI read as before;
  // without the comparison, the short form, which the sweep's plain paths
  // have in their own name.
  if (name == "GetModuleFileNameW") return box(ioText);
  // The private folder held: not opened, or not looked at.
  if (name == "CreateFileA" && call.args.find(",20081,3,3,2200000") != std::string::npos)
    return box(kTempFileFailed + row.shown);
  // The program opened again before its start: held by another program for
  // a moment; otherwise, the start's failure.
  if (name == "CreateFileA" && call.args.find("\\LDQ-") != std::string::npos &&
      call.args.find(",80000000,1,3,80") != std::string::npos)
    return sharingOrDenied ? waitedOut() : box(kRunFailed + row.shown);
  // The folder's identity and the new file's, then the file's again.
  if (name == "GetFileInformationByHandle")
    return box((nth <= 2 ? kTempFileFailed : kRunFailed) + row.shown);
  if (name == "GetKernelObjectSecurity") return box(kTempFileFailed + row.shown);
  if (name == "GetEnvironmentVariableW" || name == "WideCharToMultiByte") return e;
  if (name == "CreateFileA" || name == "GetFileSize" || name == "SetFilePointer" ||
      name == "ReadFile" || name == "WriteFile")
    return box(ioText);
  // Files are closed before the start; the thread and process handles after
  // it, and their closes are not examined, nor is the token's.
  if (name == "CloseHandle") return afterStart || tokenClose ? e : box(ioText);
  // TMP is not usable and TEMP is not set: the Windows directory.
  if (name == "GetEnvironmentVariableA" || name == "GetFileAttributesA") {
    e.tempFolder = "C:\\WINDOWS\\";
    return e;
  }
  // No full path: no temporary folder, never a relative one.
  if (name == "GetFullPathNameA") return box(kTempFileFailed + row.shown);
  // The private folder: an existing name, or one being deleted, makes it
  // try the next one.
  if (name == "CreateDirectoryA" &&
      (row.code == platform::kErrorAlreadyExists || row.code == platform::kErrorAccessDenied))
    return e;
  // A system without the elevation query: the process is taken as not
  // elevated.
  if (name == "GetTokenInformation" &&
      call.args.find("," + std::to_string(platform::kTokenElevation) + ",") != std::string::npos)
    return e;
  if (name == "OpenProcessToken" || name == "GetTokenInformation" || name == "CreateDirectoryA")
    return box(kTempFileFailed + row.shown);
  // A failed RtlGenRandom (the folder's name, the program's) leaves no code
  // to read: a fixed one is shown.
  if (name == "RtlGenRandom") return box(kTempFileFailed + "Erreur 1359: ");
  // Held for a moment; otherwise left where it is, not retried.
  if (name == "RemoveDirectoryA") {
    if (sharingOrDenied) return waitedOut();
    e.folderKept = true;
    return e;
  }
  // Tried once: the held file cannot change.
  if (name == "CreateProcessW") return box(kRunFailed + row.shown);
  // The hand-over line cannot be made: the start fails.
  if (name == "MultiByteToWideChar") return box(kRunFailed + row.shown);
  // A failed wait, or an exit code not known: the run failed, after the
  // start.
  if (name == "MsgWaitForMultipleObjects" || name == "GetExitCodeProcess") {
    e.started = true;
    return box(kRunFailed + row.shown);
  }
  // The same; a file left keeps its folder, which is not waited for.
  if (name == "DeleteFileA") {
    if (sharingOrDenied) return waitedOut();
    e.tempKept = e.folderKept = true;
    return e;
  }
  if (name == "GetCurrentProcessId") return e;
  // The question cannot be shown: a refusal. The error box cannot be shown:
  // nothing is seen.
  if (name == "MessageBoxA") {
    e.kind = call.args.rfind("Setup,", 0) == 0 ? Expectation::Quiet : Expectation::NoBox;
    return e;
  }
  ADD_FAILURE() << "a call the sweep does not know: " << name;
  return e;
}

std::vector<fake::Box> ErrorBoxes(const FakePlatform& p) {
  std::vector<fake::Box> out;
  for (const auto& b : p.boxes)
    if (b.caption != "Setup") out.push_back(b);
  return out;
}

// The error boxes of a run; where no one could answer, its failures'
// event-log entries in their place (the log keeps no caption or style).
constexpr const char* kLoggedCaption = "(event log)";
std::vector<fake::Box> Shown(const FakePlatform& p, bool logged) {
  if (!logged) return ErrorBoxes(p);
  EXPECT_TRUE(p.boxes.empty());
  std::vector<fake::Box> out;
  for (const auto& e : p.events)
    if (e.id == core::kExitFailed) out.push_back({e.strings.at(0), kLoggedCaption, 0});
  return out;
}

// Whether the run made the program's file (a new file in the folder).
bool ProgramMade(const FakePlatform& p, const std::string& failedArgs = "") {
  int made = 0;
  for (const auto& args : p.ArgsOf("CreateFileA"))
    if (args.find(",40000080,1,1,80") != std::string::npos && args != failedArgs) ++made;
  return made == 1;
}

// The invariants that hold whatever failed. tempNamed: the run made the
// program's file, so it must delete that file once (twice when its failure
// was waited out), before any box. A private folder made must be removed
// once (or twice), after that and before any box. A single failure is
// never the end of the waits, so nothing is left to the next restart.
void CheckCommonInvariants(const FakePlatform& p, const Expectation& e, bool tempNamed,
                           const std::string& failed = "", bool logged = false) {
  EXPECT_EQ(p.OpenHandleCount(), 0u);
  if (!e.tempKept) {
    EXPECT_TRUE(p.TemporaryFilesLeft().empty());
  }
  if (!e.folderKept) {
    EXPECT_TRUE(p.TemporaryFoldersLeft().empty());
  }
  EXPECT_LE(Shown(p, logged).size(), 1u);
  const int again = e.waited ? 1 : 0;
  EXPECT_EQ(p.CountCalls("DeleteFileA"), tempNamed ? 1 + (failed == "DeleteFileA" ? again : 0) : 0);
  EXPECT_LE(p.createdFolders.size(), 1u);
  // A file left keeps its folder: no use trying that.
  EXPECT_EQ(p.CountCalls("RemoveDirectoryA"), e.tempKept
                                                  ? 0
                                                  : static_cast<int>(p.createdFolders.size()) +
                                                        (failed == "RemoveDirectoryA" ? again : 0));
  EXPECT_TRUE(p.removedAtRestart.empty());
  EXPECT_EQ(p.CountCalls("MoveFileExA"), 0);
  // Every wait but the pause is one step of a retry, and only a failure
  // waited out has one.
  std::vector<std::string> steps;
  for (const auto& ms : p.ArgsOf("Sleep"))
    if (ms != "1500") steps.push_back(ms);
  EXPECT_EQ(steps.size(), e.waited ? 1u : 0u);
  EXPECT_LE(p.ArgsOf("Sleep").size() - steps.size(), 1u);
  const int box = logged ? p.IndexOf("ReportEventA") : p.IndexOf("MessageBoxA", "Erreur");
  if (tempNamed && box >= 0) {
    EXPECT_LT(p.IndexOf("DeleteFileA"), box);
  }
  if (!p.createdFolders.empty() && !e.tempKept) {
    if (box >= 0) {
      EXPECT_LT(p.IndexOf("RemoveDirectoryA"), box);
    }
    if (tempNamed) {
      EXPECT_LT(p.IndexOf("DeleteFileA"), p.IndexOf("RemoveDirectoryA"));
    }
  }
}

TEST(FaultSweep, EveryPlatformCallFailsInTurn) {
  int injected = 0;
  for (const Scenario& s : Scenarios()) {
    SCOPED_TRACE(s.name);
    FakePlatform probe = Prepared(s);
    FakePlatform probeTwin = Prepared(s);
    ASSERT_EQ(RunBothBuilds(probe, probeTwin), s.damaged ? core::kExitFailed : 0);
    if (s.damaged) {
      ASSERT_EQ(Shown(probe, s.unattended).size(), 1u);
      ASSERT_TRUE(probe.started.empty());
    } else {
      ASSERT_TRUE(Shown(probe, s.unattended).empty());
      ASSERT_EQ(probe.started.size(), 1u);
    }
    const auto sound = probe.calls;
    const int startAt = probe.IndexOf("CreateProcessW");

    for (const CodeRow& row : kCodes) {
      for (std::size_t k = 1; k <= sound.size(); ++k) {
        const Call& call = sound[k - 1];
        SCOPED_TRACE(call.name + "(" + call.args + ") #" + std::to_string(k) + " fails with " +
                     std::to_string(row.code));
        FakePlatform p = Prepared(s);
        p.FailCallNumber(static_cast<int>(k), row.code);
        FakePlatform twin = Prepared(s);
        twin.FailCallNumber(static_cast<int>(k), row.code);
        const int exitCode = RunBothBuilds(p, twin);
        ++injected;
        // The token's close, and the private folder's (right after the
        // program's deletion): only looked through, their failures change
        // nothing.
        const bool tokenClose = k >= 2 && (sound[k - 2].name == "GetTokenInformation" ||
                                           sound[k - 2].name == "DeleteFileA");
        const bool eventSource = k >= 2 && sound[k - 2].name == "GetUserObjectInformationA";
        int nth = 0;
        for (std::size_t i = 0; i < k; ++i) nth += sound[i].name == call.name ? 1 : 0;
        Expectation e = Expected(call, startAt >= 0 && static_cast<int>(k) - 1 > startAt,
                                 tokenClose, eventSource, nth, row);
        // Taken as unanswered, the question declines.
        if (e.logged && s.asks) e.kind = Expectation::Quiet;
        const bool logged = e.logged || s.unattended;
        // A run that goes on ends in the damage it was heading for.
        if (s.damaged && e.kind == Expectation::Runs) {
          e.kind = Expectation::ErrorBox;
          e.box = core::kDamagedFilesText;
        }
        const bool tempNamed = ProgramMade(p, call.name == "CreateFileA" ? call.args : "") &&
                               call.name != "GetFullPathNameA";
        CheckCommonInvariants(p, e, tempNamed, call.name, logged);
        const auto errors = Shown(p, logged);
        const int exitCodes[] = {0, core::kExitFailed, core::kExitFailed, core::kExitDeclined,
                                 core::kExitFailed};
        EXPECT_EQ(exitCode, exitCodes[e.kind]);

        switch (e.kind) {
          case Expectation::Runs:
            EXPECT_TRUE(errors.empty()) << (errors.empty() ? "" : errors[0].text);
            ASSERT_EQ(p.started.size(), 1u);
            // <folder>LDQ-XXXXXXXX.tmp\LDQXXXXXXXX.tmp, the program's path.
            EXPECT_EQ(p.started[0].commandLine.rfind(e.tempFolder + "LDQ-", 0), 0u);
            EXPECT_EQ(p.started[0].commandLine.find(".tmp\\LDQ"), e.tempFolder.size() + 12)
                << p.started[0].commandLine;
            EXPECT_EQ(p.started[0].commandLine.find(".tmp "), e.tempFolder.size() + 28)
                << p.started[0].commandLine;
            EXPECT_EQ(p.CountCalls("Sleep"), e.waited ? 2 : 1);  // the pause, and a step
            break;
          case Expectation::Refusal:
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_EQ(errors[0].text, core::kWin32sText);
            EXPECT_EQ(p.CountCalls("CreateFileA"), 0);
            break;
          case Expectation::ErrorBox:
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_EQ(errors[0].text, e.box);
            if (!logged) {
              EXPECT_EQ(errors[0].caption, "Erreur");
              EXPECT_EQ(errors[0].style, platform::kMbIconStop);
            }
            EXPECT_EQ(p.started.size(), e.started ? 1u : 0u);
            EXPECT_EQ(p.CountCalls("Sleep"), e.waited ? 1 : 0);
            break;
          case Expectation::Quiet:
            EXPECT_TRUE(p.boxes.empty());
            EXPECT_EQ(p.CountCalls("CreateDirectoryA"), 0);
            EXPECT_TRUE(p.started.empty());
            break;
          case Expectation::NoBox:
            EXPECT_TRUE(p.boxes.empty());
            EXPECT_TRUE(p.events.empty());
            EXPECT_TRUE(p.started.empty());
            break;
        }
        if (e.tempKept) {
          // Only the failed deletion leaves the file, and it is the program's.
          const auto left = p.TemporaryFilesLeft();
          ASSERT_EQ(left.size(), 1u);
          EXPECT_EQ(call.args, left[0]);
        }
        if (e.folderKept) {
          // Then the folder stays, the one the run made.
          EXPECT_EQ(p.TemporaryFoldersLeft(), p.createdFolders);
        }
      }
    }
  }
  std::printf("[  SWEEP   ] %d platform-call failures injected\n", injected);
  EXPECT_GT(injected, 500);
}

// Allocations of the core fail, in the sound runs and in one that ends in
// the damaged-files box: the k-th alone (onward false), or the k-th and
// every one after it, as when memory runs out for good. The box then shows
// "Out of memory.", whose text and the box's copy of it need no allocation,
// except when the allocation that fails first is the error box's own copy
// of the damaged-files text: that failure escapes the error scope into the
// last resort, exit code 1, by design.
void SweepAllocations(bool onward) {
  long injected = 0;
  for (const Scenario& s : Scenarios()) {
    SCOPED_TRACE(s.name);
    FakePlatform probe = Prepared(s);
    CoreAllocationsOnly probeCounts(probe);
    long total = 0;
    {
      allocfaults::Scope counting(0);
      ASSERT_EQ(core::LoaderMain(probe), s.damaged ? core::kExitFailed : 0);
      total = allocfaults::Count();
    }
    {
      // The build without exceptions makes the same allocations.
      FakePlatform twin = Prepared(s);
      CoreAllocationsOnly twinCounts(twin);
      allocfaults::Scope counting(0);
      ASSERT_EQ(failfast::LoaderMain(twin), s.damaged ? core::kExitFailed : 0);
      ASSERT_EQ(allocfaults::Count(), total);
      ASSERT_EQ(twinCounts.allocationsAtCall, probeCounts.allocationsAtCall);
    }
    const auto probeErrors = Shown(probe, s.unattended);
    // The allocations of the error box itself, if the run shows one: up to
    // the one way to a box, which first asks whether anyone can answer.
    long boxFrom = total, boxTo = total;
    if (!probeErrors.empty()) {
      ASSERT_EQ(probeErrors[0].text, core::kDamagedFilesText);
      const int box = probe.IndexOf("GetProcessWindowStation");
      ASSERT_GT(box, 0);
      boxFrom = probeCounts.allocationsAtCall[static_cast<std::size_t>(box) - 1];
      boxTo = probeCounts.allocationsAtCall[static_cast<std::size_t>(box)];
      ASSERT_LT(boxFrom, boxTo) << "the error box copies its text";
    } else {
      ASSERT_EQ(probe.started.size(), 1u);
    }
    ASSERT_GT(total, 5);

    for (long k = 1; k <= total; ++k) {
      SCOPED_TRACE("allocation " + std::to_string(k) + " of " + std::to_string(total));
      FakePlatform p = Prepared(s);
      CoreAllocationsOnly counts(p);
      int exitCode = 0;
      bool fired = false;
      {
        allocfaults::Scope fault(k, onward);
        exitCode = core::LoaderMain(p);
        fired = allocfaults::Fired();
      }
      {
        FakePlatform twin = Prepared(s);
        CoreAllocationsOnly twinCounts(twin);
        int twinExitCode = 0;
        {
          allocfaults::Scope fault(k, onward);
          twinExitCode = failfast::LoaderMain(twin);
          EXPECT_TRUE(allocfaults::Fired());
        }
        ExpectSame(p, exitCode, twin, twinExitCode);
      }
      ++injected;
      EXPECT_TRUE(fired);
      const bool lastResort = k > boxFrom && k <= boxTo;
      EXPECT_EQ(exitCode, core::kExitFailed);
      CheckCommonInvariants(p, Expectation{}, ProgramMade(p), "", s.unattended);
      EXPECT_TRUE(p.started.empty());
      const auto errors = Shown(p, s.unattended);
      ASSERT_EQ(errors.size(), 1u);
      if (lastResort) {
        if (!s.unattended) {
          EXPECT_EQ(errors[0].caption, "Application Error");
        }
        EXPECT_EQ(errors[0].text, "EOutOfMemory: Out of memory");
      } else {
        if (!s.unattended) {
          EXPECT_EQ(errors[0].caption, "Erreur");
        }
        EXPECT_EQ(errors[0].text, "Out of memory.");
      }
    }
  }
  std::printf("[  SWEEP   ] %ld allocation failures injected%s\n", injected,
              onward ? ", each for the rest of its run" : "");
}

TEST(FaultSweep, EveryAllocationFailsInTurn) { SweepAllocations(false); }

TEST(FaultSweep, EveryAllocationFromTheNthOnFails) { SweepAllocations(true); }

// Memory gone from the first allocation of the process on: making and
// raising the out-of-memory failure must need none. Each build runs in a
// process of its own (a death test re-runs the program), where nothing has
// made that failure yet, and reports its boxes on the way out.
TEST(FaultSweepDeathTest, MemoryGoneFromTheFirstAllocation) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Build {
    const char* name;
    int (*run)(FakePlatform&);
  } builds[] = {{"thrown", [](FakePlatform& p) { return core::LoaderMain(p); }},
                {"fail-fast", [](FakePlatform& p) { return failfast::LoaderMain(p); }}};
  for (const Build& b : builds) {
    SCOPED_TRACE(b.name);
    EXPECT_EXIT(
        {
          FakePlatform p = Prepared(Scenarios()[0]);
          CoreAllocationsOnly counts(p);
          int exitCode = 0;
          {
            allocfaults::Scope none(1, true);
            exitCode = b.run(p);
          }
          std::fprintf(stderr, "boxes %zu, handles %zu\n", p.boxes.size(), p.OpenHandleCount());
          for (const auto& box : p.boxes)
            std::fprintf(stderr, "[%s] %s\n", box.caption.c_str(), box.text.c_str());
          std::fflush(stderr);
          std::_Exit(exitCode);
        },
        ::testing::ExitedWithCode(core::kExitFailed),
        "boxes 1, handles 0\n\\[Erreur\\] Out of memory\\.\n");
  }
}

}  // namespace
