/*
 * Finds the loader first beside the tool, then at the install path relative to the tool's folder.
 * When neither holds a file it fails with a ToolError that names both places.
 */
#include "LoaderLocation.h"

#include "Tool.h"

namespace sfxtool {

std::string DefaultLoaderPath(ToolPlatform& p) {
  const std::string dir = ToolDirectory(p);
  if (dir.empty())
    throw ToolError(
        kExitUnusable,
        "no loader given, and the tool's own folder is unknown; name one with --loader");
  // dir is joined with no separator added, so ToolDirectory's result must end with one.
  const std::string places[] = {dir + "SetupLdr.exe", dir + SFXTOOL_STUB_FROM_BIN};
  for (const auto& path : places)
    if (p.Exists(path.c_str())) return path;
  throw ToolError(kExitUnusable, "no loader given, and none beside the tool at '" + places[0] +
                                     "' nor at '" + places[1] + "'; name one with --loader");
}

}  // namespace sfxtool
