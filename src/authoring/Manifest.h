// The application manifest's requestedExecutionLevel: what Windows asks of
// the user before the installer starts.
#pragma once

#include <optional>
#include <string>

#include "Bytes.h"

namespace authoring {

namespace pe {

constexpr const char* kExecutionLevels[] = {"asInvoker", "highestAvailable",
                                            "requireAdministrator"};

}  // namespace pe

// The manifest with its level attribute's value replaced; FormatError when
// it has none.
std::string SetExecutionLevel(const std::string& manifest, const std::string& level);
std::optional<std::string> ExecutionLevelOf(const std::string& manifest);

}  // namespace authoring
