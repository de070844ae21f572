// The last phase: the setup program extracted into a private folder, run
// with the hand-over line, and deleted again.
#pragma once

#include <string>

#include "Struct.h"
#include "platform/Platform.h"

namespace core {

// The setup program's whole command line: `programPath` as QuoteIfSpaced
// gives it, a space, then "/SL <own path> <SetupDataOffset>
// <SecondaryDataOffset> <command tail>": the own path as QuoteIfSpaced gives
// it, the offsets in signed decimal, the loader's command tail unchanged
// (the space before it is written even when it is empty). The part after
// the program's path is limited to the formatter's 4096 characters:
// EConvertError beyond.
std::string HandOverCommandLine(platform::Platform& p, const std::string& programPath,
                                const std::string& ownPath, const TPayloadTable& table);

// Makes the private folder in the temporary folder, has the system name a
// file in it, inflates the program into that file from the own file at
// `ProgramOffset` and checks it against the table (damaged files when the
// stream is corrupt, longer than ProgramSize or of another Adler-32), closes
// both files, runs the program with HandOverCommandLine and waits for it,
// pauses 1.5 s, and deletes the file, then the folder. The file and the
// folder are removed on every way out, failures included (no pause then);
// removals that fail are not reported.
void ExtractAndHandOver(platform::Platform& p, const std::string& ownPath,
                        const TPayloadTable& table);

}  // namespace core
