// The command line: subcommands, their options, their help.
#pragma once

#include <string>
#include <vector>

#include "Progress.h"
#include "ToolFiles.h"

namespace sfxtool {

// Runs one command line (the arguments after the program's name) and gives
// the exit code. Every failure ends here as a message on the console's
// error stream.
int RunTool(ToolPlatform& p, const std::vector<std::string>& args, const Console& console);

// The commands, in the order the usage lists them.
std::vector<std::string> CommandNames();

// One option of a command as its table has it: its spellings ("-o",
// "--output"), its value's name ("FILE"; empty for a flag), whether it may
// be given more than once, and its text (--help's, then the manual's more).
struct OptionSummary {
  std::vector<std::string> spellings;
  std::string value;
  bool repeatable = false;
  std::string text;
};

// Every option that a command takes; none for a command that does not
// exist.
std::vector<OptionSummary> OptionSummaries(const std::string& command);

// A command's options as its section of the manual page lists them (roff),
// from the table that drives its parser and --help; empty for a command
// without options, or none.
std::string ManualOptions(const std::string& command);

}  // namespace sfxtool
