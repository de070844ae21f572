#include "ExtractAndHandOver.h"

#include "CmnFunc2.h"
#include "ErrorReport.h"
#include "Exceptions.h"
#include "FormatText.h"
#include "PrivateFolder.h"
#include "RunAndWait.h"
#include "Scope.h"
#include "zlib/Inflate.h"

namespace core::inline LOADER_CORE_FLOW {

namespace {

// After the program has ended, before its file is deleted.
constexpr std::uint32_t kPauseBeforeDeleteMs = 1500;

// Inflates the program into the temporary file and checks it. A corrupt
// stream, too much output or a wrong checksum are damaged files.
void InflateProgram(ByteFile& own, ByteFile& temp, const TPayloadTable& table) {
  std::uint32_t adler = 0;
  bool complete = false;
  DataErrorIsDamage([&] {
    complete = InflateBetween(&own, table.ProgramPackedSize, true, &temp, table.ProgramSize,
                              true, adler);
    if (!complete) FailCorrupted();
  });
  if (adler != table.ProgramAdler) FailCorrupted();
}

// Everything as it was in the shared temporary folder, inside `folder`
// (which ends in a backslash): a name, extraction, the run, the pause and
// the deletion. Returns the program's exit code.
std::uint32_t ExtractIntoFolder(platform::Platform& p, const std::string& folder, ByteFile& own,
                                const std::string& ownPath, const TPayloadTable& table) {
  char name[platform::kMaxPath] = {};
  if (p.GetTempFileNameA(folder.c_str(), kTempFilePrefix, 0, name) == 0)
    FailWithSystemError(p, kTempFileFailedText);
  name[sizeof name - 1] = '\0';  // never read past the buffer

  // From here every way out deletes the file once; the result is ignored.
  // The deletion names the file from the buffer: copying the name can run
  // out of memory, and the file exists already.
  std::uint32_t exitCode = 0;
  WithCleanup(
      [&] {
        const std::string tempPath(name);
        WithCleanup(
            [&] {
              ByteFileSeek(own, table.ProgramOffset);
              ByteFile temp = ByteFileCreate(p, tempPath);
              WithCleanup([&] { InflateProgram(own, temp, table); },
                          [&] { ByteFileClose(temp); });
            },
            [&] { ByteFileClose(own); });

        exitCode = RunAndWait(p, HandOverCommandLine(p, tempPath, ownPath, table));
        p.Sleep(kPauseBeforeDeleteMs);
      },
      [&] { p.DeleteFileA(name); });
  return exitCode;
}

}  // namespace

std::string HandOverCommandLine(platform::Platform& p, const std::string& programPath,
                                const std::string& ownPath, const TPayloadTable& table) {
  const std::string params =
      FormatText(kHandOverFormat, {QuoteIfSpaced(ownPath), table.SetupDataOffset,
                                   table.SecondaryDataOffset, CommandTail(p)});
  return QuoteIfSpaced(programPath) + " " + params;
}

std::uint32_t ExtractAndHandOver(platform::Platform& p, ByteFile& own, const std::string& ownPath,
                                 const TPayloadTable& table) {
  // Never a folder relative to the current one: no temporary folder is the
  // failure to make a temporary file, with the code of the lookup that
  // failed last.
  const std::string parent = TempDirectory(p);
  if (parent.empty()) FailWithSystemError(p, kTempFileFailedText);
  // A folder of its own, so that nothing else in the temporary folder sits
  // beside the program when it starts. Every way out removes it again, after
  // the file inside is deleted; a folder that is not empty then stays, like
  // a file that cannot be deleted.
  const std::string folder = CreatePrivateFolder(p, parent);
  std::uint32_t exitCode = 0;
  WithCleanup(
      [&] { exitCode = ExtractIntoFolder(p, WithBackslash(folder), own, ownPath, table); },
      [&] { p.RemoveDirectoryA(folder.c_str()); });
  return exitCode;
}

}  // namespace core
