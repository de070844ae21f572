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

// One spelling of a command's option as a manual lists it: "-o" and
// "--output" with the value's name "FILE"; a flag has no value.
struct OptionSpelling {
  std::string spelling;
  std::string value;
  bool repeatable = false;
};

// Every option that a command takes, each spelling once; none for a
// command that does not exist.
std::vector<OptionSpelling> OptionSpellings(const std::string& command);

}  // namespace sfxtool
