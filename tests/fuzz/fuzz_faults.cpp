// The whole loader while system calls fail: two calls of the run, picked by
// their position, fail with codes from a table, on a machine set up by a
// control byte.
//
// Input: the control byte, two faults of three bytes, then the installer
// file. A fault whose third byte is below 0x80: the call at the position the
// first two give (1-based among all calls, 16 bits little-endian, 0 for
// none) fails with the code that byte picks. Otherwise: bit 4 set, the ANSI
// code page is UTF-8 (refusing the no-best-fit flag with 1004 when the first
// byte is odd, else 87), and when the second byte is odd the temporary
// folder's wide name holds a lone surrogate (else, when its bit 1 is set, a
// surrogate pair); else bit 5 set, the token's user SID is put where the
// first two say (past the record: a bad answer); else bit 3 set, another
// program at work (below); else the (first byte + 1)-th ReadFile (bit 6) or
// WriteFile does at most the second byte's count.
//
// Another program, bit 6 set: it holds a path, so that a run of calls of
// the one that bits 0-2 pick fails from its (low nibble of the first byte +
// 1)-th on, 1 + 2 x the second byte of them, with 32, 5, 145 or 2 (bits 4-5
// of the first byte). Bit 6 clear: it changes what is at the loader's paths
// as the call at the position the two bytes give returns (0: the first
// CreateDirectoryA that makes a folder): bits 0-1 pick whether each folder
// made becomes a junction, is owned by the user, is owned by a SID that is
// no SID, or each file made in them is another file at every look from
// then on.
//   bit 0: the question is answered No
//   bit 1: no one can answer: boxes go to the event log
//   bit 2: the wait reports input once, with a message queued
//   bit 3: the installer's path holds a space
//   bit 4: neither TMP nor TEMP is set
//   bit 5: the system knows no error texts
//   bit 6: the process is elevated      bit 7: the elevation query fails
//
// Invariants: every handle closed; a temporary file or folder left only
// when handed to the next restart, or when that failed too; at most the question and one error box
// or logged failure, whose text is one the loader can show; exit code 1
// after a failure shown or logged, 0 only after a start without one; a
// program is started only from a sound payload, with exactly the bytes
// whose Adler-32 the table gives.
#include <algorithm>
#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "LoaderChecks.h"
#include "core/Boxes.h"
#include "core/ExitCodes.h"
#include "core/SetupLdr.h"
#include "core/Texts.h"
#include "support/FakePlatform.h"

namespace {

using fuzzcheck::Shown;
using loadercheck::KnownErrorText;
using loadercheck::StartsWith;

// Codes a call may fail with: the ones the loader tells apart, and others.
constexpr std::uint32_t kCodes[] = {2, 3, 4, 5, 8, 23, 32, 80, 112, 183, 193, 206, 1117, 1359};

// What another program may hold, and the codes that its hold gives.
constexpr const char* kHeldCalls[] = {"DeleteFileA",
                                      "RemoveDirectoryA",
                                      "CreateFileA",
                                      "MoveFileExA",
                                      "CreateProcessW",
                                      "CreateDirectoryA",
                                      "GetFileInformationByHandle",
                                      "ReadFile"};
constexpr std::uint32_t kHeldCodes[] = {32, 5, 145, 2};

enum class Swap { kNone, kJunction, kUsersFolder, kNoSid, kOtherFile };

// The error texts, the refusal of a system without Win32, and the folders
// whose names the system cannot give in a usable form.
bool Known(const std::string& text) {
  return KnownErrorText(text) || text == core::kWin32sText || text == core::kOwnFolderNameText ||
         text == core::kTempFolderNameText;
}

bool Has(const std::vector<std::string>& all, const std::string& one) {
  return std::find(all.begin(), all.end(), one) != all.end();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 7) return 0;
  const std::uint8_t control = data[0];
  const fake::Bytes installer(data + 7, data + size);

  fake::FakePlatform p;
  int positions[2] = {};
  Swap swap = Swap::kNone;
  std::size_t swapAt = 0;
  // Faults that leave what the loader cannot remove as its own, or cannot
  // hand to the restart.
  bool leftAllowed = false;
  for (int i = 0; i < 2; ++i) {
    const std::uint8_t* fault = data + 1 + 3 * i;
    const std::uint8_t kind = fault[2];
    if (kind & 0x80) {
      if (kind & 0x10) {
        p.utf8AnsiCodePage = true;
        p.utf8Refusal =
            fault[0] & 1 ? platform::kErrorInvalidFlags : platform::kErrorInvalidParameter;
        if (fault[1] & 1)
          p.environmentW["TMP"] = u"C:\\Temp\xD800\\";
        else if (fault[1] & 2)
          p.environmentW["TMP"] = u"C:\\Temp\xD83D\xDE00\\";
      } else if (kind & 0x20) {
        p.tokenSidOffset = fault[0] | fault[1] << 8;
      } else if ((kind & 0x48) == 0x48) {
        const std::string name = kHeldCalls[kind & 7];
        const std::uint32_t code = kHeldCodes[fault[0] >> 4 & 3];
        p.FailRun(name, (fault[0] & 0x0F) + 1, 1 + 2 * fault[1], code);
        leftAllowed |= name == "CreateFileA" || name == "GetFileInformationByHandle" ||
                       name == "MoveFileExA" || (code == 2 && name != "CreateProcessW");
      } else if (kind & 0x08) {
        swap = static_cast<Swap>((kind & 3) + 1);
        swapAt = fault[0] | fault[1] << 8;
        leftAllowed |= swap == Swap::kJunction;
      } else {
        p.ShortNth(kind & 0x40 ? "ReadFile" : "WriteFile", fault[0] + 1, fault[1]);
      }
      continue;
    }
    positions[i] = fault[0] | fault[1] << 8;
    if (positions[i] != 0)
      p.FailCallNumber(positions[i], kCodes[kind % (sizeof kCodes / sizeof kCodes[0])]);
  }
  if (control & 0x08) {
    p.folders.insert("C:\\Setup Files");
    p.moduleFileName = "C:\\Setup Files\\inst.exe";
  }
  p.commandLine = "\"" + p.moduleFileName + "\"";
  p.files[p.moduleFileName] = installer;
  if (control & 0x01) p.boxAnswerDefault = platform::kIdNo;
  if (control & 0x02) p.stationFlags = 0;
  if (control & 0x04) {
    p.waitResults = {1, 0};
    p.queue.push_back(platform::TMessage{0, 0x12, 0, 0, 0, 0, 0});
  }
  if (control & 0x10) p.environment.clear();
  if (control & 0x20) p.systemTexts.clear();
  if (control & 0x40) p.elevated = true;
  if (control & 0x80) p.elevated.reset();

  // From the position on: folder changes once, files at every call.
  bool reached = false;
  if (swap != Swap::kNone) {
    p.onCall = [&](bool begins) {
      if (begins || (reached && swap != Swap::kOtherFile)) return;
      if (!reached &&
          (swapAt == 0 ? p.calls.back().name != "CreateDirectoryA" || p.createdFolders.empty()
                       : p.calls.size() != swapAt))
        return;
      reached = true;
      for (const std::string& folder : p.createdFolders) {
        if (swap == Swap::kJunction) p.reparsePoints.insert(folder);
        if (swap == Swap::kUsersFolder) p.owners[folder] = p.userSid;
        if (swap == Swap::kNoSid) p.owners[folder] = {2, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
        if (swap == Swap::kOtherFile)
          for (const auto& [path, bytes] : p.files)
            if (path.rfind(folder + "\\", 0) == 0) p.fileIds.erase(path);
      }
    };
  }

  std::string startedFile;
  fake::Bytes startedBytes;
  p.onCreateProcess = [&](fake::FakePlatform& fp, const fake::StartedProcess& sp) {
    const std::string& line = sp.commandLine;
    startedFile =
        line[0] == '"' ? line.substr(1, line.find('"', 1) - 1) : line.substr(0, line.find(' '));
    startedBytes = fp.files[startedFile];
  };

  const int exitCode = core::LoaderMain(p);

  FUZZ_REQUIRE(p.OpenHandleCount() == 0, "");
  // What is left was handed to the next restart, unless that failed too, or
  // a clean-up call failed with a code that is not waited out: then the loader
  // leaves it and hands nothing to the restart that might no longer be its own.
  std::vector<std::string> refused;
  bool cleanupFailed = leftAllowed;
  for (int position : positions) {
    if (position <= 0 || static_cast<std::size_t>(position) > p.calls.size()) continue;
    const auto& call = p.calls[position - 1];
    if (call.name == "MoveFileExA") refused.push_back(call.args.substr(0, call.args.find(',')));
    if (call.name == "DeleteFileA" || call.name == "RemoveDirectoryA" ||
        call.name == "CreateFileA" || call.name == "GetFileInformationByHandle" ||
        call.name == "RegisterEventSourceA" || call.name == "ReportEventA")
      cleanupFailed = true;
  }
  // Elevated, nothing is named to the restart: what stays is left, and a
  // warning names the folder it stays in.
  const bool elevated = p.elevated.value_or(false);
  if (elevated) FUZZ_REQUIRE(p.removedAtRestart.empty(), p.removedAtRestart.front());
  std::vector<std::string> loggedFolders;
  for (const auto& e : p.events)
    if (e.id == core::kEventLeftBehind && e.strings.size() == 2)
      loggedFolders.push_back(e.strings[1]);
  auto loggedFor = [&](const std::string& left) {
    for (const auto& folder : loggedFolders)
      if (left == folder || left.rfind(folder + "\\", 0) == 0) return true;
    return false;
  };
  for (const auto& all : {p.TemporaryFilesLeft(), p.TemporaryFoldersLeft()})
    for (const auto& left : all)
      FUZZ_REQUIRE(Has(p.removedAtRestart, left) || Has(refused, left) || cleanupFailed ||
                       (elevated && loggedFor(left)),
                   left);
  FUZZ_REQUIRE(p.started.size() <= 1, "");

  std::size_t questions = 0, errors = 0;
  for (std::size_t i = 0; i < p.boxes.size(); ++i) {
    const fake::Box& b = p.boxes[i];
    if (b.caption == "Setup") {
      FUZZ_REQUIRE(i == 0 && b.style == platform::kMbYesNoIconQuestion, Shown(b.text));
      ++questions;
    } else {
      FUZZ_REQUIRE(b.caption == core::kErrorCaption && b.style == platform::kMbIconStop,
                   b.caption + ": " + Shown(b.text));
      FUZZ_REQUIRE(Known(b.text), Shown(b.text));
      ++errors;
    }
  }
  std::size_t logged = 0;
  for (const auto& e : p.events) {
    FUZZ_REQUIRE(!e.strings.empty(), "");
    if (e.type == platform::kEventlogErrorType) {
      FUZZ_REQUIRE(e.id == core::kExitFailed && Known(e.strings[0]), Shown(e.strings[0]));
      ++logged;
    }
  }
  FUZZ_REQUIRE(questions <= 1 && errors + logged <= 1, "");
  // A box that could not be shown or logged is a failure all the same.
  const bool failed = p.IndexOf("MessageBoxA", "Erreur,") >= 0 || logged > 0;
  if (failed) FUZZ_REQUIRE(exitCode == core::kExitFailed, std::to_string(exitCode));
  FUZZ_REQUIRE(exitCode == core::kExitFailed || exitCode == core::kExitDeclined ||
                   (exitCode == 0 && !p.started.empty() && !failed),
               std::to_string(exitCode));

  // The faults were the run's: the check reads the installer back without them.
  p.ClearFaults();
  if (!p.started.empty())
    loadercheck::CheckStartedProgram(p, installer, startedFile, startedBytes, control & 0x08);
  return 0;
}
