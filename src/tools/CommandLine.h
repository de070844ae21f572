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

// Every option that a command takes, as it is spelled ("--output", "-o");
// none for a command that does not exist.
std::vector<std::string> OptionSpellings(const std::string& command);

}  // namespace sfxtool
