// Fault sweeps over whole runs, of sound installers and of one whose program
// is damaged: every platform call of a run fails in turn, with several
// system error codes, and then every allocation of the core fails in turn.
// Each run must keep the invariants (exit code 0, every handle closed, the
// temporary file and its private folder gone, at most one error box, shown
// after the clean-up) and show the failure that belongs to the call that
// failed.
#include <gtest/gtest.h>

#include <cstdio>

#include "core/ErrorReport.h"
#include "core/Exceptions.h"
#include "core/SetupLdr.h"
#include "support/AllocFaults.h"
#include "support/Fixtures.h"

namespace {

using fake::Call;
using fake::FakePlatform;

// The fake with allocation counting paused inside every call, so that only
// the core's own allocations are counted and failed. Also notes how many
// had been made when each call began.
class CoreAllocationsOnly : public platform::Platform {
 public:
  explicit CoreAllocationsOnly(FakePlatform& fake) : f_(fake) {}
  std::vector<long> allocationsAtCall;

  void RestrictLibrarySearch() override {
    Entered in(*this);
    f_.RestrictLibrarySearch();
  }
  bool GetVersionExA(std::uint32_t& id) override {
    Entered in(*this);
    return f_.GetVersionExA(id);
  }
  std::uint32_t GetModuleFileNameA(char* b, std::uint32_t n) override {
    Entered in(*this);
    return f_.GetModuleFileNameA(b, n);
  }
  const char* GetCommandLineA() override {
    Entered in(*this);
    return f_.GetCommandLineA();
  }
  std::uint32_t GetEnvironmentVariableA(const char* name, char* b, std::uint32_t n) override {
    Entered in(*this);
    return f_.GetEnvironmentVariableA(name, b, n);
  }
  std::uint32_t SetErrorMode(std::uint32_t m) override {
    Entered in(*this);
    return f_.SetErrorMode(m);
  }
  std::uint32_t GetFileAttributesA(const char* path) override {
    Entered in(*this);
    return f_.GetFileAttributesA(path);
  }
  std::uint32_t GetWindowsDirectoryA(char* b, std::uint32_t n) override {
    Entered in(*this);
    return f_.GetWindowsDirectoryA(b, n);
  }
  std::uint32_t GetFullPathNameA(const char* path, std::uint32_t n, char* b) override {
    Entered in(*this);
    return f_.GetFullPathNameA(path, n, b);
  }
  std::uint32_t GetTempFileNameA(const char* folder, const char* prefix, std::uint32_t unique,
                                 char* b) override {
    Entered in(*this);
    return f_.GetTempFileNameA(folder, prefix, unique, b);
  }
  bool DeleteFileA(const char* path) override {
    Entered in(*this);
    return f_.DeleteFileA(path);
  }
  void Sleep(std::uint32_t ms) override {
    Entered in(*this);
    f_.Sleep(ms);
  }
  std::uint32_t GetTickCount() override {
    Entered in(*this);
    return f_.GetTickCount();
  }
  std::uint32_t GetCurrentProcessId() override {
    Entered in(*this);
    return f_.GetCurrentProcessId();
  }
  bool OpenProcessToken(std::uint32_t access, platform::THandle& token) override {
    Entered in(*this);
    return f_.OpenProcessToken(access, token);
  }
  bool GetTokenInformation(platform::THandle token, std::uint32_t infoClass, void* b,
                           std::uint32_t n, std::uint32_t& returned) override {
    Entered in(*this);
    return f_.GetTokenInformation(token, infoClass, b, n, returned);
  }
  bool CreateDirectoryA(const char* path, const void* sd) override {
    Entered in(*this);
    return f_.CreateDirectoryA(path, sd);
  }
  bool RemoveDirectoryA(const char* path) override {
    Entered in(*this);
    return f_.RemoveDirectoryA(path);
  }
  platform::THandle CreateFileA(const char* path, std::uint32_t access, std::uint32_t share,
                                std::uint32_t disposition, std::uint32_t attributes) override {
    Entered in(*this);
    return f_.CreateFileA(path, access, share, disposition, attributes);
  }
  bool ReadFile(platform::THandle h, void* b, std::uint32_t n, std::uint32_t& done) override {
    Entered in(*this);
    return f_.ReadFile(h, b, n, done);
  }
  bool WriteFile(platform::THandle h, const void* b, std::uint32_t n,
                 std::uint32_t& done) override {
    Entered in(*this);
    return f_.WriteFile(h, b, n, done);
  }
  std::uint32_t SetFilePointer(platform::THandle h, std::int32_t d, std::uint32_t m) override {
    Entered in(*this);
    return f_.SetFilePointer(h, d, m);
  }
  std::uint32_t GetFileSize(platform::THandle h) override {
    Entered in(*this);
    return f_.GetFileSize(h);
  }
  bool CloseHandle(platform::THandle h) override {
    Entered in(*this);
    return f_.CloseHandle(h);
  }
  bool CreateProcessA(const char* app, char* line, bool inherit, std::uint32_t flags,
                      platform::TStartupInfo& s, platform::TProcessInformation& i) override {
    Entered in(*this);
    return f_.CreateProcessA(app, line, inherit, flags, s, i);
  }
  bool PeekMessageA(platform::TMessage& m, std::uint32_t w, std::uint32_t a, std::uint32_t b,
                    std::uint32_t r) override {
    Entered in(*this);
    return f_.PeekMessageA(m, w, a, b, r);
  }
  bool TranslateMessage(const platform::TMessage& m) override {
    Entered in(*this);
    return f_.TranslateMessage(m);
  }
  std::intptr_t DispatchMessageA(const platform::TMessage& m) override {
    Entered in(*this);
    return f_.DispatchMessageA(m);
  }
  std::uint32_t MsgWaitForMultipleObjects(std::uint32_t n, const platform::THandle* h, bool all,
                                          std::uint32_t ms, std::uint32_t mask) override {
    Entered in(*this);
    return f_.MsgWaitForMultipleObjects(n, h, all, ms, mask);
  }
  int MessageBoxA(const char* text, const char* caption, std::uint32_t style) override {
    Entered in(*this);
    return f_.MessageBoxA(text, caption, style);
  }
  std::uint32_t GetLastError() override {
    Entered in(*this);
    return f_.GetLastError();
  }
  std::uint32_t FormatMessageA(std::uint32_t flags, std::uint32_t code, std::uint32_t lang, char* b,
                               std::uint32_t n) override {
    Entered in(*this);
    return f_.FormatMessageA(flags, code, lang, b, n);
  }

 private:
  // Lives for the whole forwarded call; the pause starts before the note.
  struct Entered {
    allocfaults::Pause pause;
    explicit Entered(CoreAllocationsOnly& self) {
      self.allocationsAtCall.push_back(allocfaults::Count());
    }
  };
  FakePlatform& f_;
};

// An installer and how the fake is set up around it.
struct Scenario {
  const char* name;
  fake::Bytes installer;
  bool asks;     // the question is asked (and answered Yes)
  bool damaged;  // the program's checksum is wrong: the run ends in that box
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
    damaged.programAdler = 0x12345678;
    s.push_back({"damaged program", authoring::BuildInstaller(damaged), false, true});
    return s;
  }();
  return all;
}

FakePlatform Prepared(const Scenario& s) {
  FakePlatform p;
  fixtures::Install(p, s.installer);
  if (s.asks) {
    p.waitResults = {1, 0};
    p.queue.push_back(platform::TMessage{0, 0x400, 0, 0, 0, 0, 0});
  }
  return p;
}

using fixtures::TemporaryFilesLeft;
using fixtures::TemporaryFoldersLeft;

// The box's text for a failure raised with the last system error code.
std::string SystemErrorBox(const FakePlatform& p, const char* lead, std::uint32_t code) {
  std::string text;
  if (auto it = p.systemTexts.find(code); it != p.systemTexts.end()) text = it->second;
  while (!text.empty() && (static_cast<unsigned char>(text.back()) < 0x21 || text.back() == '.'))
    text.pop_back();
  std::string box = std::string(lead) + ".\r\n\r\nErreur " + std::to_string(code) + ": " + text;
  if (!text.empty()) box += '.';
  return box;
}

// What a run must end in when one call fails.
struct Expectation {
  enum Kind { Runs, Refusal, ErrorBox, Quiet, NoBox } kind = Runs;
  std::string box;
  std::string tempFolder = "C:\\Temp\\";
  bool tempKept = false;    // the program file stays, and its folder with it
  bool folderKept = false;  // the private folder stays, empty
};

// afterStart: the call comes after the program's start. tokenClose: it is
// the close of the process token.
Expectation Expected(const FakePlatform& p, const Call& call, bool afterStart, bool tokenClose,
                     std::uint32_t code) {
  const std::string& name = call.name;
  Expectation e;
  auto box = [&](std::string text) {
    e.kind = Expectation::ErrorBox;
    e.box = std::move(text);
    return e;
  };
  const std::string ioText = core::IoErrorText(static_cast<std::int32_t>(code)) + ".";
  // Calls whose result the loader does not use: nothing changes.
  if (name == "RestrictLibrarySearch" || name == "GetCommandLineA" || name == "SetErrorMode" ||
      name == "PeekMessageA" || name == "TranslateMessage" || name == "DispatchMessageA" ||
      name == "Sleep" || name == "GetTickCount" || name == "GetCurrentProcessId")
    return e;
  if (name == "GetVersionExA") {
    e.kind = Expectation::Refusal;
    return e;
  }
  // No own path: an empty path cannot be opened (the fake says code 3).
  if (name == "GetModuleFileNameA") return box("Invalid filename.");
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
  // No full path: the private folder's name is relative, and the fake has
  // no folder for it (code 3).
  if (name == "GetFullPathNameA") return box(SystemErrorBox(p, core::kTempFileFailedText, 3));
  // The private folder: an existing name makes it try the next one.
  if (name == "CreateDirectoryA" && code == platform::kErrorAlreadyExists) return e;
  if (name == "GetTempFileNameA" || name == "OpenProcessToken" ||
      name == "GetTokenInformation" || name == "CreateDirectoryA")
    return box(SystemErrorBox(p, core::kTempFileFailedText, code));
  if (name == "RemoveDirectoryA") {
    e.folderKept = true;
    return e;
  }
  if (name == "CreateProcessA") return box(SystemErrorBox(p, core::kRunFailedText, code));
  // A failed wait ends it as though the program had ended.
  if (name == "MsgWaitForMultipleObjects") return e;
  if (name == "DeleteFileA") {
    e.tempKept = e.folderKept = true;
    return e;
  }
  // The question cannot be shown: a refusal. The error box cannot be shown:
  // nothing is seen.
  if (name == "MessageBoxA") {
    e.kind = call.args.rfind("Setup,", 0) == 0 ? Expectation::Quiet : Expectation::NoBox;
    return e;
  }
  ADD_FAILURE() << "a call the sweep does not know: " << name;
  return e;
}

int IndexOf(const FakePlatform& p, const std::string& name, const std::string& argsPrefix = "") {
  for (std::size_t i = 0; i < p.calls.size(); ++i)
    if (p.calls[i].name == name && p.calls[i].args.rfind(argsPrefix, 0) == 0)
      return static_cast<int>(i);
  return -1;
}

std::vector<fake::Box> ErrorBoxes(const FakePlatform& p) {
  std::vector<fake::Box> out;
  for (const auto& b : p.boxes)
    if (b.caption != "Setup") out.push_back(b);
  return out;
}

// The invariants that hold whatever failed. tempNamed: the run got a
// temporary file name, so it must delete that file once, before any box.
// A private folder made must be removed once, after that and before any box.
void CheckCommonInvariants(const FakePlatform& p, int exitCode, const Expectation& e,
                           bool tempNamed, const std::string& where) {
  EXPECT_EQ(exitCode, 0) << where;
  EXPECT_EQ(p.OpenHandleCount(), 0u) << where;
  if (!e.tempKept) {
    EXPECT_TRUE(TemporaryFilesLeft(p).empty()) << where;
  }
  if (!e.folderKept) {
    EXPECT_TRUE(TemporaryFoldersLeft(p).empty()) << where;
  }
  EXPECT_LE(ErrorBoxes(p).size(), 1u) << where;
  EXPECT_EQ(p.CountCalls("DeleteFileA"), tempNamed ? 1 : 0) << where;
  EXPECT_LE(p.createdFolders.size(), 1u) << where;
  EXPECT_EQ(p.CountCalls("RemoveDirectoryA"), static_cast<int>(p.createdFolders.size())) << where;
  const int box = IndexOf(p, "MessageBoxA", "Erreur");
  if (tempNamed && box >= 0) {
    EXPECT_LT(IndexOf(p, "DeleteFileA"), box) << where;
  }
  if (!p.createdFolders.empty()) {
    if (box >= 0) {
      EXPECT_LT(IndexOf(p, "RemoveDirectoryA"), box) << where;
    }
    if (tempNamed) {
      EXPECT_LT(IndexOf(p, "DeleteFileA"), IndexOf(p, "RemoveDirectoryA")) << where;
    }
  }
}

TEST(FaultSweep, EveryPlatformCallFailsInTurn) {
  const std::uint32_t codes[] = {2, 5, 23, 32, 112, 183, 1117};
  int injected = 0;
  for (const Scenario& s : Scenarios()) {
    FakePlatform probe = Prepared(s);
    ASSERT_EQ(core::LoaderMain(probe), 0);
    if (s.damaged) {
      ASSERT_EQ(ErrorBoxes(probe).size(), 1u) << s.name;
      ASSERT_TRUE(probe.started.empty()) << s.name;
    } else {
      ASSERT_TRUE(ErrorBoxes(probe).empty()) << s.name;
      ASSERT_EQ(probe.started.size(), 1u) << s.name;
    }
    const auto sound = probe.calls;
    const int startAt = IndexOf(probe, "CreateProcessA");

    for (std::uint32_t code : codes) {
      for (std::size_t k = 1; k <= sound.size(); ++k) {
        const Call& call = sound[k - 1];
        const std::string where = std::string(s.name) + ": " + call.name + "(" + call.args + ") #" +
                                  std::to_string(k) + " fails with " + std::to_string(code);
        FakePlatform p = Prepared(s);
        p.FailCallNumber(static_cast<int>(k), code);
        const int exitCode = core::LoaderMain(p);
        ++injected;
        const bool tokenClose = k >= 2 && sound[k - 2].name == "GetTokenInformation";
        Expectation e = Expected(p, call, startAt >= 0 && static_cast<int>(k) - 1 > startAt,
                                 tokenClose, code);
        // A run that goes on ends in the damage it was heading for.
        if (s.damaged && e.kind == Expectation::Runs) {
          e.kind = Expectation::ErrorBox;
          e.box = core::kDamagedFilesText;
        }
        const bool tempNamed = p.CountCalls("GetTempFileNameA") == 1 &&
                               call.name != "GetTempFileNameA" && call.name != "GetFullPathNameA";
        CheckCommonInvariants(p, exitCode, e, tempNamed, where);
        const auto errors = ErrorBoxes(p);

        switch (e.kind) {
          case Expectation::Runs:
            EXPECT_TRUE(errors.empty()) << where << ": " << (errors.empty() ? "" : errors[0].text);
            ASSERT_EQ(p.started.size(), 1u) << where;
            // <folder>LDQ-XXXXXXXX.tmp\LDQ1.tmp, the program's path.
            EXPECT_EQ(p.started[0].commandLine.rfind(e.tempFolder + "LDQ-", 0), 0u) << where;
            EXPECT_EQ(p.started[0].commandLine.find(".tmp\\LDQ1.tmp "),
                      e.tempFolder.size() + 12)
                << where << ": " << p.started[0].commandLine;
            EXPECT_EQ(p.CountCalls("Sleep"), 1) << where;
            break;
          case Expectation::Refusal:
            ASSERT_EQ(p.boxes.size(), 1u) << where;
            EXPECT_EQ(p.boxes[0].text, core::kWin32sText) << where;
            EXPECT_EQ(p.CountCalls("CreateFileA"), 0) << where;
            break;
          case Expectation::ErrorBox:
            ASSERT_EQ(errors.size(), 1u) << where;
            EXPECT_EQ(errors[0].text, e.box) << where;
            EXPECT_EQ(errors[0].caption, "Erreur") << where;
            EXPECT_EQ(errors[0].style, platform::kMbIconStop) << where;
            EXPECT_TRUE(p.started.empty()) << where;
            EXPECT_EQ(p.CountCalls("Sleep"), 0) << where;
            break;
          case Expectation::Quiet:
            EXPECT_TRUE(p.boxes.empty()) << where;
            EXPECT_EQ(p.CountCalls("GetTempFileNameA"), 0) << where;
            EXPECT_TRUE(p.started.empty()) << where;
            break;
          case Expectation::NoBox:
            EXPECT_TRUE(p.boxes.empty()) << where;
            EXPECT_TRUE(p.started.empty()) << where;
            break;
        }
        if (e.tempKept) {
          // Only the failed deletion leaves the file, and it is the program's.
          const auto left = TemporaryFilesLeft(p);
          ASSERT_EQ(left.size(), 1u) << where;
          EXPECT_EQ(call.args, left[0]) << where;
        }
        if (e.folderKept) {
          // Then the folder stays, the one the run made.
          EXPECT_EQ(TemporaryFoldersLeft(p), p.createdFolders) << where;
        }
      }
    }
  }
  std::printf("[  SWEEP   ] %d platform-call failures injected\n", injected);
  EXPECT_GT(injected, 500);
}

// Every allocation of the core fails in turn, in the sound runs and in one
// that ends in the damaged-files box. The box then shows "Out of memory.",
// except when the allocation that fails is the error box's own copy of its
// text: that failure escapes the error scope into the last resort, exit
// code 1, by design.
TEST(FaultSweep, EveryAllocationFailsInTurn) {
  // The out-of-memory instance is made by the first run in a process; made
  // here, every run counts the same allocations, whichever test ran before.
  core::PrepareOutOfMemory();
  long injected = 0;
  for (const Scenario& s : Scenarios()) {
    FakePlatform probeFake = Prepared(s);
    CoreAllocationsOnly probe(probeFake);
    long total = 0;
    {
      allocfaults::Scope counting(0);
      ASSERT_EQ(core::LoaderMain(probe), 0) << s.name;
      total = allocfaults::Count();
    }
    const auto probeErrors = ErrorBoxes(probeFake);
    // The allocations of the error box itself, if the run shows one.
    long boxFrom = total, boxTo = total;
    if (!probeErrors.empty()) {
      ASSERT_EQ(probeErrors[0].text, core::kDamagedFilesText) << s.name;
      const int box = IndexOf(probeFake, "MessageBoxA", "Erreur");
      ASSERT_GT(box, 0);
      boxFrom = probe.allocationsAtCall[static_cast<std::size_t>(box) - 1];
      boxTo = probe.allocationsAtCall[static_cast<std::size_t>(box)];
      ASSERT_LT(boxFrom, boxTo) << "the error box copies its text";
    } else {
      ASSERT_EQ(probeFake.started.size(), 1u) << s.name;
    }
    ASSERT_GT(total, 10) << s.name;

    for (long k = 1; k <= total; ++k) {
      const std::string where = std::string(s.name) + ": allocation " + std::to_string(k) + " of " +
                                std::to_string(total);
      FakePlatform f = Prepared(s);
      CoreAllocationsOnly p(f);
      int exitCode = 0;
      bool fired = false;
      {
        allocfaults::Scope fault(k);
        exitCode = core::LoaderMain(p);
        fired = allocfaults::Fired();
      }
      ++injected;
      EXPECT_TRUE(fired) << where;
      const bool lastResort = k > boxFrom && k <= boxTo;
      CheckCommonInvariants(f, lastResort ? 0 : exitCode, Expectation{},
                            f.CountCalls("GetTempFileNameA") == 1, where);
      EXPECT_TRUE(f.started.empty()) << where;
      const auto errors = ErrorBoxes(f);
      ASSERT_EQ(errors.size(), 1u) << where;
      if (lastResort) {
        EXPECT_EQ(exitCode, 1) << where;
        EXPECT_EQ(errors[0].caption, "Application Error") << where;
        EXPECT_EQ(errors[0].text, "EOutOfMemory: Out of memory") << where;
      } else {
        EXPECT_EQ(errors[0].caption, "Erreur") << where;
        EXPECT_EQ(errors[0].text, "Out of memory.") << where;
      }
    }
  }
  std::printf("[  SWEEP   ] %ld allocation failures injected\n", injected);
}

}  // namespace
