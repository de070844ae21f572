// Checks shared by the whole-loader fuzz targets: the texts a box may show,
// and what a started program must be.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "FuzzCheck.h"
#include "core/ErrorReport.h"
#include "core/PayloadCheck.h"
#include "core/Struct.h"
#include "support/FakePlatform.h"

namespace loadercheck {

using fuzzcheck::Shown;

inline bool StartsWith(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

inline bool EndsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() &&
         s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

inline bool AllDigits(const std::string& s, std::size_t from, std::size_t to, bool sign) {
  if (from < s.size() && sign && s[from] == '-') ++from;
  if (from >= to) return false;
  for (std::size_t i = from; i < to; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

// The texts an error box may show, each with the period rule applied.
inline bool KnownErrorText(const std::string& t) {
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
  if (StartsWith(t, "I/O error ") && EndsWith(t, ".")) return AllDigits(t, 10, t.size() - 1, true);
  if (StartsWith(t, "zlib: Internal error. Code ") && EndsWith(t, "."))
    return AllDigits(t, 27, t.size() - 1, true);
  for (const char* lead : {core::kTempFileFailedText, core::kRunFailedText})
    if (StartsWith(t, std::string(lead) + ".\r\n\r\nErreur ")) return true;
  return false;
}

// A program was started from `installer` as `startedFile` holding
// `startedBytes`: only a payload that passed its checks gets this far. It
// ends at the file's end, or before the padding and certificate table of a
// signed file: where the check found it. The program holds the bytes the
// table vouches for, within its size, and was started from the folder the
// run made for it with the hand-over line.
inline void CheckStartedProgram(fake::FakePlatform& p, const fake::Bytes& installer,
                                const std::string& startedFile, const fake::Bytes& startedBytes,
                                bool spacedPath) {
  core::ByteFile own = core::ByteFileOpen(p, p.moduleFileName);
  core::TPayloadInspection seen;
  core::InspectPayload(own, seen);
  core::ByteFileClose(own);
  FUZZ_REQUIRE(seen.Sound(), "");
  const core::TPayloadEnd& end = seen.End;
  FUZZ_REQUIRE(end.End >= 40 && end.End <= installer.size(), std::to_string(end.End));
  const std::uint8_t* table = installer.data() + end.End - 40;
  FUZZ_REQUIRE(std::memcmp(table, core::kTableId.data(), 12) == 0, "");
  // The table as read is the table as written.
  std::uint8_t encoded[core::kPayloadTableSize];
  core::EncodePayloadTable(seen.Table, encoded);
  FUZZ_REQUIRE(std::memcmp(encoded, table, sizeof encoded) == 0, "");
  FUZZ_REQUIRE(static_cast<std::uint32_t>(fuzzcheck::LE32(table + 12)) == end.End, "");
  // A signed file's regions end at its table, outside what no signature
  // covers.
  if (end.Signed)
    FUZZ_REQUIRE(
        static_cast<std::int64_t>(fuzzcheck::LE32(table + 16)) + fuzzcheck::LE32(table + 20) <=
            end.End - 40,
        "");
  const std::int32_t setupData = fuzzcheck::LE32(table + 32);
  FUZZ_REQUIRE(setupData >= 0 && static_cast<std::size_t>(setupData) + 8 <= installer.size() &&
                   std::memcmp(installer.data() + setupData, core::kSetupDataId.data(), 8) == 0,
               "");
  const std::int32_t programSize = fuzzcheck::LE32(table + 24);
  const auto programAdler = static_cast<std::uint32_t>(fuzzcheck::LE32(table + 28));
  FUZZ_REQUIRE(programSize == -1 || startedBytes.size() <= static_cast<std::size_t>(programSize),
               std::to_string(startedBytes.size()));
  FUZZ_REQUIRE(
      adler32(1, startedBytes.data(), static_cast<uInt>(startedBytes.size())) == programAdler, "");
  FUZZ_REQUIRE(
      p.createdFolders.size() == 1 && StartsWith(startedFile, p.createdFolders[0] + "\\LDQ"),
      startedFile);
  const std::string ownPath = spacedPath ? "\"" + p.moduleFileName + "\"" : p.moduleFileName;
  const std::string handOver = " /SL " + ownPath + " " + std::to_string(setupData) + " " +
                               std::to_string(fuzzcheck::LE32(table + 36)) + " ";
  FUZZ_REQUIRE(p.started[0].commandLine.find(handOver) != std::string::npos,
               Shown(p.started[0].commandLine));
}

}  // namespace loadercheck
