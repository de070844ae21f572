// The last phase: the setup program extracted into a private folder, run
// with the hand-over line, and deleted again.
#pragma once

#include <cstdint>
#include <string>

#include "ByteFile.h"
#include "CmnFunc2.h"
#include "FailureFlow.h"
#include "Struct.h"
#include "platform/Platform.h"

namespace core {
inline namespace LOADER_CORE_FLOW {

// The setup program's whole command line, as wide text: `programPath` as
// QuoteIfSpaced gives it, a space, then "/SL <own path> <SetupDataOffset>
// <SecondaryDataOffset> <command tail>": the own path as QuoteIfSpaced gives
// it, the offsets in signed decimal, the loader's wide command tail
// unchanged (the space before it is written even when it is empty). The
// paths are exact in the ANSI code page, so an ANSI program reads them back
// unchanged. The part after the program's path is limited to 4096 UTF-16
// units: EConvertError beyond.
WideString HandOverCommandLine(platform::Platform& p, const std::string& programPath,
                               const std::string& ownPath, const TPayloadTable& table);

// Makes the private folder in the temporary folder and holds it (an empty
// temporary folder is the temporary-file failure), creates a new file of
// its own name in it (ProgramPathIn), which nobody else can open for
// writing, checks that the folder's owner is that file's (the
// temporary-file failure otherwise), inflates the program into the file
// from `own` (the installer, open since the check, which stays open until
// the program has ended, so that nobody can change the installer while the
// program reads it; then this closes it, a failed close passed over) at `ProgramOffset` and checks
// it against the table (damaged files when the stream is corrupt, longer than ProgramSize or of
// another Adler-32), closes the file, opens it again for reading, sharing
// reading only, and checks that it is the same file holding the same bytes
// (the stream inflated once more and compared; the run-failed failure
// otherwise), runs the program with HandOverCommandLine, letting that file
// go once the start has returned, and waits for it, pauses 1.5 s, and
// deletes the file, then the folder. Returns the program's exit code. The
// file and the folder are removed on every way out, failures included (no
// pause then): another program that holds them is waited out as
// kCleanupRetry says, and what is still held when the waits have run out is
// left to be removed at the next restart, or, when the process is
// elevated, left and logged (LogLeftBehind). Nothing else of it is
// reported, and the exit code stays the program's or the failure's.
std::uint32_t ExtractAndHandOver(platform::Platform& p, ByteFile& own, const std::string& ownPath,
                                 const TPayloadTable& table);

}  // namespace LOADER_CORE_FLOW
}  // namespace core
