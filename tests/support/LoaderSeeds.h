// The installers that seed the whole-loader fuzz target, each with the
// target's control byte: sound ones of every shape the writer makes, and a
// file that is not an installer. The tool-against-loader test runs them too.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "authoring/InstallerWriter.h"

namespace fixtures {

std::vector<std::pair<std::uint8_t, authoring::Bytes>> LoaderSeedInstallers();

}  // namespace fixtures
