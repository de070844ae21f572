// Where pack finds the loader when --loader names none: beside the tool (a
// build tree, the Windows zip), else where an install puts it, found from
// the tool's own folder so that an installed tree can be moved.
#pragma once

#include <string>

#include "ToolFiles.h"

// The stub's path from the tool's folder in an install; the build sets it
// from its install folders.
#ifndef SFXTOOL_STUB_FROM_BIN
#define SFXTOOL_STUB_FROM_BIN "../share/sfxtool/SetupLdr.exe"
#endif

namespace sfxtool {

// The first of the places that holds a file; when none does, a ToolError
// (unusable input) that names them and --loader.
std::string DefaultLoaderPath(ToolPlatform& p);

}  // namespace sfxtool
