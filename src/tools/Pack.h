// pack: a loader, a setup program, setup data and secondary data put
// together into one installer.
#pragma once

#include "Progress.h"
#include "Tool.h"
#include "ToolFiles.h"
#include "authoring/Compress.h"
#include "authoring/InstallerWriter.h"

namespace sfxtool {

// The installer the options describe, checked against what the format can
// hold, without writing anything. The secondary data carry the zero bytes
// that make the installer's length a multiple of 8.
authoring::InstallerSpec PlanPack(ToolPlatform& p, const PackOptions& options,
                                  const Console& console);

// How the options ask for the program and the blocks to be deflated, the
// defaults filled in.
authoring::CompressOptions CompressionOf(const PackOptions& options);

int RunPack(ToolPlatform& p, const PackOptions& options, const Console& console);

}  // namespace sfxtool
