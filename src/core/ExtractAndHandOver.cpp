#include "ExtractAndHandOver.h"

#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "Boxes.h"
#include "CmnFunc2.h"
#include "ErrorReport.h"
#include "Exceptions.h"
#include "FormatText.h"
#include "PrivateFolder.h"
#include "RunAndWait.h"
#include "Scope.h"
#include "Waits.h"
#include "zlib/Inflate.h"

namespace core {
inline namespace LOADER_CORE_FLOW {

namespace {

constexpr std::uint32_t kAtRestart = platform::kMovefileDelayUntilReboot;

// What is still held when the waits have run out goes at the next restart:
// by its path, which the system follows then with its own rights. Elevated,
// that path lies in a folder of the user's, who can put anything there once
// the loader has ended, so the folder is left as it is and logged instead.
bool RemoveAtRestart(platform::Platform& p, const char* path, const TPrivateFolder& folder) {
  if (!folder.elevated) return p.MoveFileExA(path, nullptr, kAtRestart);
  LogLeftBehind(p, folder.path.c_str());
  return false;
}

// Deletes the program's file (unless `file` is empty: none was made) while
// its folder is still held, lets the folder go and removes it, waiting out
// another program that holds them within one bound for both. Only what is
// still held when the waits have run out is left to RemoveAtRestart, and
// only while it is certainly the loader's own: the file while its folder is
// held, the folder while it is held or after it was opened again and found
// to be the same one. Any other failure ("not found" included) leaves it
// where it is. Nothing else is reported.
void RemoveProgramAndFolder(platform::Platform& p, const char* file, TPrivateFolder& folder) {
  std::uint32_t waitedMs = 0;
  bool fileLeft = false;
  while (*file && !p.DeleteFileA(file)) {
    if (WaitToRetry(p, kCleanupRetry, waitedMs)) continue;
    fileLeft = true;
    // Its folder then goes at the restart too, after it.
    if (WaitsOut(kCleanupRetry, p.GetLastError()) && RemoveAtRestart(p, file, folder))
      p.MoveFileExA(folder.path.c_str(), nullptr, kAtRestart);
    break;
  }
  // Held, the folder cannot be removed: its handle shares no deletion.
  p.CloseHandle(folder.handle);  // only listed: a failed close loses nothing
  folder.handle = platform::kInvalidHandle;
  if (fileLeft) return;  // a file left keeps its folder
  while (!p.RemoveDirectoryA(folder.path.c_str())) {
    if (WaitToRetry(p, kCleanupRetry, waitedMs)) continue;
    if (WaitsOut(kCleanupRetry, p.GetLastError())) {
      platform::TFileInformation identity{};
      std::uint32_t code = 0;
      const platform::THandle again = OpenHeldFolder(p, folder.path.c_str(), identity, code);
      if (again != platform::kInvalidHandle) {
        if (SameFile(identity, folder.identity)) RemoveAtRestart(p, folder.path.c_str(), folder);
        p.CloseHandle(again);
      }
    }
    break;
  }
}

// Opens the program's file for reading, sharing reading only, so that from
// now until it has started nobody can change, rename or delete it; another
// program that opened it as it was closed (a scanner) is waited out. Raises
// the run-failed failure with the system's code when it cannot be opened,
// or with ERROR_ACCESS_DENIED when it is not the file written.
platform::THandle HoldProgram(platform::Platform& p, const std::string& path,
                              const platform::TFileInformation& written) {
  std::uint32_t waitedMs = 0;
  ByteFile held;
  while ((held = ByteFileTryOpenDenyWrite(p, path)).handle == platform::kInvalidHandle)
    if (!WaitToRetry(p, kProgramOpenRetry, waitedMs)) FailWithSystemError(p, kRunFailedText);
  platform::TFileInformation identity{};
  std::uint32_t code = 0;
  if (!p.GetFileInformationByHandle(held.handle, identity))
    code = p.GetLastError();
  else if (!SameFile(identity, written))
    code = platform::kErrorAccessDenied;
  if (code != 0) {
    p.CloseHandle(held.handle);
    FailWithSystemCode(p, kRunFailedText, code);
  }
  return held.handle;
}

// Before anything is written into the folder: it is the one this process
// made, and the new file is the one it will hold. Raises the
// temporary-file failure otherwise.
void CheckNewProgram(platform::Platform& p, const TPrivateFolder& folder, const ByteFile& file,
                     platform::TFileInformation& written) {
  std::uint32_t code = 0;
  if (!OwnedAlike(p, folder.handle, file.handle, code))
    FailWithSystemCode(p, kTempFileFailedText, code);
  if (!p.GetFileInformationByHandle(file.handle, written))
    FailWithSystemError(p, kTempFileFailedText);
}

// Inflates the program into the temporary file and checks it. A corrupt
// stream, too much output or a wrong checksum are damaged files.
void InflateProgram(ByteFile& own, ByteFile& temp, const TPayloadTable& table) {
  std::uint32_t adler = 0;
  bool complete = false;
  DataErrorIsDamage([&] {
    complete =
        InflateBetween(&own, table.ProgramPackedSize, true, &temp, table.ProgramSize, true, adler);
    if (!complete) FailCorrupted();
  });
  if (adler != table.ProgramAdler) FailCorrupted();
}

// The second pass over the program's stream: the installer as its source,
// the held program's bytes to compare with as its sink.
struct THeldCheck {
  TTransferState source;  // first, so that ReadFromSource reads it
  ByteFile held;
  std::uint8_t* buffer;  // InflateBufferSize bytes
};

std::int32_t CompareWithHeld(const void* data, std::int32_t count, void* state) {
  auto& c = *static_cast<THeldCheck*>(state);
  std::uint32_t done = 0;
  if (!c.held.owner->ReadFile(c.held.handle, c.buffer, static_cast<std::uint32_t>(count), done))
    Raise(IoFailure(static_cast<std::int32_t>(c.held.owner->GetLastError())));
  const bool same = done == static_cast<std::uint32_t>(count) &&
                    std::memcmp(c.buffer, data, static_cast<std::size_t>(count)) == 0;
  return same ? count : 0;
}

// The bytes that start are the bytes written: between the writer's close
// and the hold another process could open the file for writing (the hold
// waits such a program out) and change it, which its identity does not
// show. The stream is inflated once more from the installer, which nobody
// can write, and compared with the held file to its last byte; a
// difference is the run-failed failure with ERROR_ACCESS_DENIED, as for
// another file.
void CheckHeldProgram(platform::Platform& p, ByteFile& own, platform::THandle held,
                      const TPayloadTable& table) {
  void* buffer = ::operator new(static_cast<std::size_t>(InflateBufferSize), std::nothrow);
  if (!buffer) RaiseOutOfMemory();
  THeldCheck check{{&own, nullptr, table.ProgramPackedSize, -1, true, false},
                   ByteFile{&p, held},
                   static_cast<std::uint8_t*>(buffer)};
  bool same = false;
  WithCleanup(
      [&] {
        ByteFileSeek(own, table.ProgramOffset);
        std::uint32_t adler = 0;
        // The first pass proved the stream sound: only the comparison can
        // end this one early.
        same = InflateWithCallbacks(ReadFromSource, CompareWithHeld, &check, adler);
        std::uint32_t more = 0;
        if (same && !p.ReadFile(held, check.buffer, 1, more))
          Raise(IoFailure(static_cast<std::int32_t>(p.GetLastError())));
        same = same && more == 0;
      },
      [&] { ::operator delete(buffer); });
  if (!same) FailWithSystemCode(p, kRunFailedText, platform::kErrorAccessDenied);
}

// Writes ANSI text that is exact in the code page as wide text at `out`,
// which has room for a unit per byte (never fewer are needed); returns the
// units written. The text is bound for the setup program's command line, so
// a conversion that fails is a start that fails.
std::size_t WidenAnsi(platform::Platform& p, const std::string& ansi, char16_t* out) {
  const int n =
      p.MultiByteToWideChar(platform::kCpAcp, 0, ansi.data(), static_cast<int>(ansi.size()), out,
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
  // beside the program when it starts, held until it is removed. Every way
  // out removes it again, after the file inside is deleted; a folder that is
  // not empty then stays, like a file that cannot be deleted, until the
  // next restart.
  TPrivateFolder folder = CreatePrivateFolder(p, parent);
  // The program's file; the clean-up deletes it once it was made, naming it
  // from here: copying the name could run out of memory.
  std::string programPath;
  bool made = false;
  std::uint32_t exitCode = 0;
  WithCleanup(
      [&] {
        programPath = ProgramPathIn(p, folder);
        platform::TFileInformation written{};
        ByteFileSeek(own, table.ProgramOffset);
        ByteFile temp = ByteFileCreateNew(p, programPath);
        made = true;
        WithCleanup(
            [&] {
              CheckNewProgram(p, folder, temp, written);
              InflateProgram(own, temp, table);
            },
            [&] { ByteFileClose(temp); });

        WideString commandLine = HandOverCommandLine(p, programPath, ownPath, table);
        const platform::THandle held = HoldProgram(p, programPath, written);
        WhenFailing([&] { CheckHeldProgram(p, own, held, table); },
                    [&](const Exception&) { p.CloseHandle(held); });
        exitCode = RunAndWait(p, std::move(commandLine), held);
        // The program has ended: nothing reads the installer any more, and
        // a failed close of a file only read loses nothing.
        p.CloseHandle(own.handle);
        own.handle = platform::kInvalidHandle;
        p.Sleep(kPauseBeforeDeleteMs);
      },
      [&] { RemoveProgramAndFolder(p, made ? programPath.c_str() : "", folder); });
  return exitCode;
}

}  // namespace LOADER_CORE_FLOW
}  // namespace core
