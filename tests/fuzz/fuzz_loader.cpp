// The whole loader on arbitrary installer bytes, with the fake answering the
// question and starting the program.
//
// Input: one control byte, then the installer file.
//   bit 0: the question is answered No      bit 1: "/SP-" on the command line
//   bit 2: the temporary folder's disk holds 4 KiB
//   bit 3: the wait reports input once, with a message queued
//   bit 4: the installer's path holds a space
//   bit 5: a command tail long enough to push the hand-over line past 4096
//   bit 6: neither TMP nor TEMP is set     bit 7: the first box cannot be shown
//
// Invariants: exit code 0 (the program's) after a start, 2 after a quiet
// end, 1 after an error box; every handle closed; no temporary file or folder
// left, each name deleted once and before any error box, its folder removed
// once, after it and before any error box; at most the question and one
// error box, whose text is one the loader can show; a program is started
// only from a sound payload, with exactly the bytes whose Adler-32 the table
// gives, and then no error box follows.
#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "LoaderChecks.h"
#include "core/Exceptions.h"
#include "core/SetupLdr.h"
#include "support/FakePlatform.h"

namespace {

using fuzzcheck::Shown;
using loadercheck::EndsWith;
using loadercheck::KnownErrorText;
using loadercheck::StartsWith;

// Counts the program files the loader made.
struct Platform : fake::FakePlatform {
  int named = 0;
  platform::THandle CreateFileA(const char* path, std::uint32_t access, std::uint32_t share,
                                std::uint32_t disposition, std::uint32_t attributes) override {
    const platform::THandle h =
        FakePlatform::CreateFileA(path, access, share, disposition, attributes);
    if (h != platform::kInvalidHandle && disposition == platform::kCreateNew) ++named;
    return h;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t control = data[0];
  const fake::Bytes installer(data + 1, data + size);

  Platform p;
  if (control & 0x10) {
    p.folders.insert("C:\\Setup Files");
    p.moduleFileName = "C:\\Setup Files\\inst.exe";
  }
  p.commandLine = "\"" + p.moduleFileName + "\"";
  if (control & 0x02) p.commandLine += " /SP-";
  if (control & 0x20) p.commandLine += " " + std::string(4000, 'x');
  p.files[p.moduleFileName] = installer;
  if (control & 0x01) p.boxAnswerDefault = platform::kIdNo;
  if (control & 0x04) p.diskCapacity = 4096;
  if (control & 0x08) {
    p.waitResults = {1, 0};
    p.queue.push_back(platform::TMessage{0, 0x12, 0, 0, 0, 0, 0});
  }
  if (control & 0x40) p.environment.clear();
  if (control & 0x80) p.FailNth("MessageBoxA", 1, 1400);

  // What the program file holds when it is started.
  std::string startedFile;
  fake::Bytes startedBytes;
  p.onCreateProcess = [&](fake::FakePlatform& fp, const fake::StartedProcess& sp) {
    const std::string& line = sp.commandLine;
    std::string path =
        line[0] == '"' ? line.substr(1, line.find('"', 1) - 1) : line.substr(0, line.find(' '));
    startedFile = path;
    startedBytes = fp.files[path];
  };

  const int exitCode = core::LoaderMain(p);

  FUZZ_REQUIRE(p.OpenHandleCount() == 0, "");
  for (const auto& left : {p.TemporaryFilesLeft(), p.TemporaryFoldersLeft()})
    FUZZ_REQUIRE(left.empty(), left.empty() ? std::string() : left[0]);
  FUZZ_REQUIRE(p.started.size() <= 1, "");
  // A name once had is deleted once, before any error box.
  FUZZ_REQUIRE(p.named <= 1 && p.CountCalls("DeleteFileA") == p.named, "");
  const int errorBox = p.IndexOf("MessageBoxA", "Erreur,");
  if (p.named && errorBox >= 0) FUZZ_REQUIRE(p.IndexOf("DeleteFileA") < errorBox, "");
  FUZZ_REQUIRE(p.createdFolders.size() <= 1 &&
                   p.CountCalls("RemoveDirectoryA") == static_cast<int>(p.createdFolders.size()),
               "");
  const int removed = p.IndexOf("RemoveDirectoryA");
  if (removed >= 0 && errorBox >= 0) FUZZ_REQUIRE(removed < errorBox, "");
  if (removed >= 0 && p.named) FUZZ_REQUIRE(p.IndexOf("DeleteFileA") < removed, "");

  // Boxes: at most the question, first, and one error box.
  std::size_t questions = 0, errors = 0;
  for (std::size_t i = 0; i < p.boxes.size(); ++i) {
    const fake::Box& b = p.boxes[i];
    if (b.caption == "Setup") {
      FUZZ_REQUIRE(i == 0 && b.style == platform::kMbYesNoIconQuestion, Shown(b.text));
      FUZZ_REQUIRE(StartsWith(b.text, "Vous allez installer ") &&
                       EndsWith(b.text, ". Souhaitez-vous continuer?") && b.text.size() <= 4096,
                   Shown(b.text));
      ++questions;
    } else {
      FUZZ_REQUIRE(b.caption == "Erreur" && b.style == platform::kMbIconStop,
                   b.caption + ": " + Shown(b.text));
      FUZZ_REQUIRE(KnownErrorText(b.text), Shown(b.text));
      ++errors;
    }
  }
  FUZZ_REQUIRE(questions <= 1 && errors <= 1, "");
  // An error box, even one that could not be shown (bit 7), is a failure.
  const bool failed = errorBox >= 0;
  const int expectedExit = !p.started.empty() ? 0
                           : failed           ? core::kExitFailed
                                              : core::kExitDeclined;
  FUZZ_REQUIRE(exitCode == expectedExit, std::to_string(exitCode));
  bool asked = false;
  for (const auto& c : p.calls)
    if (c.name == "MessageBoxA" && StartsWith(c.args, "Setup,")) asked = true;
  if (asked && (control & 0x81)) {
    // Declined, or the box could not be shown: a quiet end, nothing created.
    FUZZ_REQUIRE(errors == 0 && p.named == 0 && p.CountCalls("CreateDirectoryA") == 0, "");
  }

  if (!p.started.empty()) {
    FUZZ_REQUIRE(errors == 0, Shown(p.boxes.back().text));
    FUZZ_REQUIRE(p.CountCalls("Sleep") == 1 && p.CountCalls("DeleteFileA") == 1, "");
    FUZZ_REQUIRE(StartsWith(startedFile, "C:\\"), startedFile);
    loadercheck::CheckStartedProgram(p, installer, startedFile, startedBytes, control & 0x10);
  }
  return 0;
}
