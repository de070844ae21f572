// info, verify and extract: the commands that examine an installer, each
// with its options as the command line gives them.
#pragma once

#include "Progress.h"
#include "Tool.h"
#include "ToolFiles.h"

namespace sfxtool {

int RunInfo(ToolPlatform& p, const InfoOptions& options, const Console& console);
int RunVerify(ToolPlatform& p, const VerifyOptions& options, const Console& console);
int RunExtract(ToolPlatform& p, const ExtractOptions& options, const Console& console);

}  // namespace sfxtool
