#include "ExtractAndHandOver.h"

#include <initializer_list>
#include <string>
#include <string_view>

#include "CmnFunc2.h"
#include "ErrorReport.h"
#include "Exceptions.h"
#include "FormatText.h"
#include "PrivateFolder.h"
#include "RunAndWait.h"
#include "Scope.h"
#include "Waits.h"
#include "zlib/Inflate.h"

namespace core::inline LOADER_CORE_FLOW {

namespace {

// Deletes the program's file (unless `file` is empty: none was named), then
// removes its folder, waiting out another program that holds them within
// one bound for both; what still cannot go is left to the next restart.
// Nothing is reported.
void RemoveProgramAndFolder(platform::Platform& p, const char* file, const char* folder) {
  std::uint32_t waitedMs = 0;
  for (const char* path : {file, folder}) {
    if (!*path) continue;
    while (!(path == folder ? p.RemoveDirectoryA(path) : p.DeleteFileA(path))) {
      if (!WaitToRetry(p, kCleanupRetry, waitedMs)) {
        p.MoveFileExA(path, nullptr, platform::kMovefileDelayUntilReboot);
        // A file left keeps its folder: no use waiting for that.
        waitedMs = kCleanupRetry.limitMs;
        break;
      }
    }
  }
}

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

// Writes ANSI text that is exact in the code page as wide text at `out`,
// which has room for a unit per byte (never fewer are needed); returns the
// units written. The text is bound for the setup program's command line, so
// a conversion that fails is a start that fails.
std::size_t WidenAnsi(platform::Platform& p, const std::string& ansi, char16_t* out) {
  const int n = p.MultiByteToWideChar(platform::kCpAcp, 0, ansi.data(),
                                      static_cast<int>(ansi.size()), out,
                                      static_cast<int>(ansi.size()));
  if (n <= 0) FailWithSystemError(p, kRunFailedText);
  return static_cast<std::size_t>(n);
}

}  // namespace

WideString HandOverCommandLine(platform::Platform& p, const std::string& programPath,
                               const std::string& ownPath, const TPayloadTable& table) {
  const std::string program = QuoteIfSpaced(programPath) + " ";
  // Formatted up to the tail, which is wide text: appended after.
  const std::string head =
      FormatText(kHandOverFormat, {QuoteIfSpaced(ownPath), table.SetupDataOffset,
                                   table.SecondaryDataOffset, std::string_view()});
  const char16_t* tail = CommandTail(p);
  const std::size_t tailSize = std::char_traits<char16_t>::length(tail);
  WideString line(program.size() + head.size() + tailSize);
  char16_t* at = line.text.get();
  at += WidenAnsi(p, program, at);
  const std::size_t headSize = WidenAnsi(p, head, at);
  if (headSize + tailSize > kMaxFormatResult) Raise(EConvertError());
  at = std::char_traits<char16_t>::copy(at + headSize, tail, tailSize) + tailSize;
  *at = 0;
  line.size = static_cast<std::size_t>(at - line.text.get());
  return line;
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
  // a file that cannot be deleted, until the next restart.
  const std::string folder = CreatePrivateFolder(p, parent);
  // The program's file, named by the system in the folder; empty until then.
  // The clean-up names it from this buffer: copying the name can run out of
  // memory, and the file exists already.
  char name[platform::kMaxPath] = {};
  std::uint32_t exitCode = 0;
  WithCleanup(
      [&] {
        if (p.GetTempFileNameA(WithBackslash(folder).c_str(), kTempFilePrefix, 0, name) == 0) {
          name[0] = '\0';  // nothing was made, whatever the buffer holds
          FailWithSystemError(p, kTempFileFailedText);
        }
        name[sizeof name - 1] = '\0';  // never read past the buffer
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
      [&] { RemoveProgramAndFolder(p, name, folder.c_str()); });
  return exitCode;
}

}  // namespace core
