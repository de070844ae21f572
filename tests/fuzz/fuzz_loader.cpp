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
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "FuzzCheck.h"
#include "core/ErrorReport.h"
#include "core/Exceptions.h"
#include "core/PayloadCheck.h"
#include "core/SetupLdr.h"
#include "core/Struct.h"
#include "support/FakePlatform.h"

namespace {

using fuzzcheck::Shown;

bool StartsWith(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

bool EndsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool AllDigits(const std::string& s, std::size_t from, std::size_t to, bool sign) {
  if (from < s.size() && sign && s[from] == '-') ++from;
  if (from >= to) return false;
  for (std::size_t i = from; i < to; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

// The texts an error box may show, each with the period rule applied.
bool KnownErrorText(const std::string& t) {
  static const std::string fixed[] = {
      std::string(core::kDamagedFilesText),
      "File not found.",
      "Invalid filename.",
      "Too many open files.",
      "File access denied.",
      "Read beyond end of file.",
      "Disk full.",
      "Out of memory.",
      "Format result longer than 4096 characters.",
  };
  for (const auto& f : fixed)
    if (t == f) return true;
  if (StartsWith(t, "I/O error ") && EndsWith(t, "."))
    return AllDigits(t, 10, t.size() - 1, true);
  if (StartsWith(t, "zlib: Internal error. Code ") && EndsWith(t, "."))
    return AllDigits(t, 27, t.size() - 1, true);
  for (const char* lead : {core::kTempFileFailedText, core::kRunFailedText})
    if (StartsWith(t, std::string(lead) + ".\r\n\r\nErreur ")) return true;
  return false;
}

// Counts the program files the loader made.
struct Platform : fake::FakePlatform {
  int named = 0;
  platform::THandle CreateFileA(const char* path, std::uint32_t access, std::uint32_t share,
                                std::uint32_t disposition, std::uint32_t attributes) override {
    const platform::THandle h = FakePlatform::CreateFileA(path, access, share, disposition, attributes);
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
    std::string path = line[0] == '"' ? line.substr(1, line.find('"', 1) - 1)
                                      : line.substr(0, line.find(' '));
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
  const int expectedExit =
      !p.started.empty() ? 0 : failed ? core::kExitFailed : core::kExitDeclined;
  FUZZ_REQUIRE(exitCode == expectedExit, std::to_string(exitCode));
  bool asked = false;
  for (const auto& c : p.calls)
    if (c.name == "MessageBoxA" && StartsWith(c.args, "Setup,")) asked = true;
  if (asked && (control & 0x81)) {
    // Declined, or the box could not be shown: a quiet end, nothing created.
    FUZZ_REQUIRE(errors == 0 && p.named == 0 && p.CountCalls("CreateDirectoryA") == 0,
                 "");
  }

  if (!p.started.empty()) {
    FUZZ_REQUIRE(errors == 0, Shown(p.boxes.back().text));
    FUZZ_REQUIRE(p.CountCalls("Sleep") == 1 && p.CountCalls("DeleteFileA") == 1, "");
    // Only a payload that passed its checks gets this far. It ends at the
    // file's end, or before the padding and certificate table of a signed
    // file: where the check found it.
    core::ByteFile own = core::ByteFileOpen(p, p.moduleFileName);
    core::TPayloadInspection seen;
    core::InspectPayload(own, seen);
    core::ByteFileClose(own);
    FUZZ_REQUIRE(seen.Sound(), "");
    const core::TPayloadEnd& end = seen.End;
    FUZZ_REQUIRE(end.End >= 40 && end.End <= installer.size(), std::to_string(end.End));
    const std::uint8_t* table = installer.data() + end.End - 40;
    FUZZ_REQUIRE(std::memcmp(table, core::kTableId.data(), 12) == 0, "");
    FUZZ_REQUIRE(static_cast<std::uint32_t>(fuzzcheck::LE32(table + 12)) == end.End, "");
    // A signed file's regions end at its table, outside what no signature
    // covers.
    if (end.Signed)
      FUZZ_REQUIRE(static_cast<std::int64_t>(fuzzcheck::LE32(table + 16)) +
                           fuzzcheck::LE32(table + 20) <= end.End - 40,
                   "");
    const std::int32_t setupData = fuzzcheck::LE32(table + 32);
    FUZZ_REQUIRE(setupData >= 0 && static_cast<std::size_t>(setupData) + 8 <= installer.size() &&
                     std::memcmp(installer.data() + setupData, core::kSetupDataId.data(), 8) == 0,
                 "");
    // The program holds the bytes the table vouches for, within its size.
    const std::int32_t programSize = fuzzcheck::LE32(table + 24);
    const auto programAdler = static_cast<std::uint32_t>(fuzzcheck::LE32(table + 28));
    FUZZ_REQUIRE(programSize == -1 || startedBytes.size() <= static_cast<std::size_t>(programSize),
                 std::to_string(startedBytes.size()));
    FUZZ_REQUIRE(adler32(1, startedBytes.data(), static_cast<uInt>(startedBytes.size())) ==
                     programAdler,
                 "");
    // From the folder the run made for it.
    FUZZ_REQUIRE(StartsWith(startedFile, "C:\\") && p.createdFolders.size() == 1 &&
                     StartsWith(startedFile, p.createdFolders[0] + "\\LDQ"),
                 startedFile);
    const std::string ownPath = (control & 0x10) ? "\"" + p.moduleFileName + "\"" : p.moduleFileName;
    const std::string handOver = " /SL " + ownPath + " " +
                                 std::to_string(setupData) + " " +
                                 std::to_string(fuzzcheck::LE32(table + 36)) + " ";
    FUZZ_REQUIRE(p.started[0].commandLine.find(handOver) != std::string::npos,
                 Shown(p.started[0].commandLine));
  }
  return 0;
}
