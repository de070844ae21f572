// pack: a loader, a setup program, setup data and secondary data put
// together into one installer.
#pragma once

#include "Progress.h"
#include "Tool.h"
#include "ToolFiles.h"
#include "authoring/Compress.h"
#include "authoring/InstallerWriter.h"

namespace sfxtool {

// The characters of the title before its first zero byte that keep the
// start-up question ("Vous allez installer %s. Souhaitez-vous continuer?")
// within 4096 characters.
constexpr std::size_t kMaxTitleLength = 4048;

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
