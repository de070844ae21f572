// info, verify and extract: the commands that examine an installer, each
// with its options as the command line gives them.
#pragma once

#include <cstddef>
#include <string>

#include "Progress.h"
#include "Tool.h"
#include "ToolFiles.h"

namespace sfxtool {

// The file that extract --blocks writes a setup-data block to, the header
// block's the first (index 0).
std::string BlockName(std::size_t index);

int RunInfo(ToolPlatform& p, const InfoOptions& options, const Console& console);
int RunVerify(ToolPlatform& p, const VerifyOptions& options, const Console& console);
int RunExtract(ToolPlatform& p, const ExtractOptions& options, const Console& console);

}  // namespace sfxtool
